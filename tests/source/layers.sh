#!/usr/bin/env bash
# The core's folders are layers, and includes point down only: this fails
# when a file of core/ includes a folder its own folder may not include,
# or a folder of core/ that is not a layer.  docs/ARCHITECTURE.md draws
# the same rules.
#
#   bash layers.sh SOURCE_DIR
set -uo pipefail
cd "${1:?usage: layers.sh SOURCE_DIR}" || exit 1

# The folders each layer may include besides its own; include/orvo and
# platform/ are open to every layer.
declare -A may=(
    [data]=""
    [codecs]="data"
    [formats]="data codecs"
    [process]="data"
    [pipeline]="data codecs formats process"
    [api]="data codecs formats process pipeline"
)

status=0
while IFS= read -r file; do
    layer=${file#core/}
    layer=${layer%%/*}
    if [ -z "${may[$layer]+set}" ]; then
        echo "$file: core/$layer is not a layer"
        status=1
        continue
    fi
    while IFS=: read -r line target; do
        [ "$target" = "$layer" ] && continue
        case " ${may[$layer]} " in
            *" $target "*) ;;
            *) echo "$file:$line: core/$layer includes core/$target, a layer it may not include"; status=1 ;;
        esac
    done < <(grep -nE '^\s*#\s*include\s+"core/' "$file" |
             sed -E 's|^([0-9]+):\s*#\s*include\s+"core/([^/"]+)/.*|\1:\2|')
done < <(find core -mindepth 2 -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) | sort)

[ $status -eq 0 ] && echo "layers: every include of core/ points down"
exit $status
