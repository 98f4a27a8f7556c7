# bash completion for orvo: commands, the options of each command (and of
# each `orvo process` operation), and file names.
#
# The commands and options are read from the command's own help texts
# (`orvo --help`, `orvo COMMAND --help`, `orvo process OPERATION --help`) when
# completing, so this file needs no change when a command or an option is
# added; only the values listed in _orvo_values below are kept here.
# Installed as share/bash-completion/completions/orvo.

# The commands, from the "Commands:" block of `orvo --help`.
_orvo_commands() {
    "$1" --help 2>/dev/null | awk '/^Commands:/ { on = 1; next } on && /^$/ { exit } on { print $1 }'
}

# The operations of `orvo process`, from its "Operations:" block.
_orvo_operations() {
    "$1" process --help 2>/dev/null | awk '/^Operations:/ { on = 1; next } on && /^$/ { exit } on { print $1 }'
}

# The options a help text lists (at the start of its option lines).
_orvo_options() {
    "$@" --help 2>/dev/null |
        sed -nE 's/^ +(-[A-Za-z0-9], )?(--[A-Za-z0-9][A-Za-z0-9-]*).*/\2/p; s/^ +(-[A-Za-z0-9])[ ,].*/\1/p' |
        sort -u
}

# Values of options that take one of a few words; nothing (file names) for
# others.  $1 is the option, $2 the command it belongs to.
_orvo_values() {
    case $2:$1 in
        scan:--mode) echo "lineart gray color"; return ;;
        scan:--unit) echo "in cm pt px"; return ;;
        batch:--source|batch:-s) echo "twain pcd"; return ;;
        batch:--format|batch:-f) echo "bmp tiff jpeg pcx png"; return ;;
        batch:--compression|batch:-c) echo "none rle packbits huffman mh mr mmr"; return ;;
        batch:--color-mode|batch:-m) echo "default bitmap 16 256 gray rgb"; return ;;
        batch:--rotate) echo "0 1 2 3"; return ;;
        show:--effect) echo "0 1 2 3 4 11 12 13 14 21 22 23 24 31 32 33 34 41 42 43 44 51 52 53 54 61 62 63 64 71 72"; return ;;
        transform:--rotate|transform:-r) echo "90 180 270"; return ;;
        transform:--flip|transform:-f) echo "h v"; return ;;
    esac
    case $1 in
        -t|--to) echo "bmp tiff jpeg pcx png pbm pgm ppm pnm" ;;
        -c|--compression) echo "none packbits mh g3 g3-2d g4 rle" ;;
        --color-mode) echo "bitmap 16 256 gray rgb" ;;
        --mode) echo "bitmap 16 256 gray rgb inverted-gray" ;;
        --interpolation) echo "nearest bilinear cubic bspline" ;;
        --sampling) echo "444 422 420" ;;
        --scale) echo "1/1 1/2 1/4 1/8" ;;
        --method) echo "threshold diffusion pattern none" ;;
        --quantization) echo "popularity uniform median-cut" ;;
        --pixel-correction) echo "none thin thick" ;;
        --repository) echo "memory file" ;;
        --direction) echo "horizontal vertical" ;;
        --unit) echo "frames ms" ;;
        *) return 1 ;;
    esac
}

_orvo() {
    local cur prev orvo=${COMP_WORDS[0]}
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The command word: the first word after orvo that is not an option.
    local i command="" operation="" arguments=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --max-pixels) ((i++)) ;;
            -*) ;;
            *)
                if [ -z "$command" ]; then
                    command=${COMP_WORDS[i]}
                elif [ "$command" = process ] && [ -z "$operation" ]; then
                    operation=${COMP_WORDS[i]}
                else
                    arguments=$((arguments + 1))
                fi
                ;;
        esac
    done

    if [ "$prev" = -d ] || [ "$prev" = --directory ]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
    fi
    local values
    if values=$(_orvo_values "$prev" "$command"); then
        mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
        return
    fi

    if [ -z "$command" ]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$(_orvo_options "$orvo")" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$(_orvo_commands "$orvo")" -- "$cur")
        fi
        return
    fi
    if [ "$command" = help ]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_orvo_commands "$orvo")" -- "$cur")
        return
    fi
    if [ "$command" = process ] && [ -z "$operation" ] && [[ $cur != -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_orvo_operations "$orvo")" -- "$cur")
        return
    fi
    if [ "$command" = pages ] && [ "$arguments" -eq 1 ] && [[ $cur != -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "append insert replace delete" -- "$cur")
        return
    fi
    if [[ $cur == -* ]]; then
        local help=("$orvo" "$command")
        [ -n "$operation" ] && help+=("$operation")
        mapfile -t COMPREPLY < <(compgen -W "$(_orvo_options "${help[@]}") --max-pixels" -- "$cur")
        return
    fi
    # Anything else is a file name (or a directory on the way to one).
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _orvo orvo
