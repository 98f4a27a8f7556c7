"""`python3 -m orvo.dask_cli`: the conversions of `orvo convert IN... -d DIR
--to FORMAT --dask ADDRESS`, run on the Dask scheduler at ADDRESS.

The command passes the library's option pairs it built from its own
options (--option NAME=VALUE), so a file converts as `orvo convert` would
convert it.  Prints the table of results; exits 0 when every file was
converted, 1 when any failed, 2 for a usage error.
"""
from __future__ import annotations

import argparse
import sys


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="orvo convert --dask", description=__doc__.splitlines()[0])
    parser.add_argument("--scheduler", required=True, help="the scheduler's address (tcp://host:8786)")
    parser.add_argument("-d", "--directory", required=True, help="the folder of the outputs")
    parser.add_argument("-t", "--to", required=True, help="the format of the outputs")
    parser.add_argument("--option", action="append", default=[], metavar="NAME=VALUE",
                        help="an option pair of the library")
    parser.add_argument("--progress", action="store_true", help="show the progress bar")
    parser.add_argument("inputs", nargs="+")
    args = parser.parse_args(argv)
    options: dict[str, int] = {}
    for pair in args.option:
        name, sep, value = pair.partition("=")
        try:
            options[name] = int(value)
        except ValueError:
            sep = ""
        if not sep or not name:
            parser.error(f"--option {pair!r} is not NAME=INTEGER")
    try:
        from .dask import convert_many

        results = convert_many(args.inputs, args.directory, args.to, client=args.scheduler,
                               progress=True if args.progress else None, options=options)
    except ImportError as e:
        print(f"orvo convert: --dask needs the orvo package and dask.distributed: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"orvo convert: cannot reach the scheduler {args.scheduler}: {e}", file=sys.stderr)
        return 1
    print(results)
    for r in results.failed:
        print(f"orvo convert: {r.file}: {r.text}", file=sys.stderr)
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
