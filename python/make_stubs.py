#!/usr/bin/env python3
"""Writes orvo/process.pyi, the type stubs of the processing functions, from
the operation table the built module exports (the functions themselves are
made from the same table at import).  After a change to the table:

    PYTHONPATH=build/release/python python3 python/make_stubs.py > python/orvo/process.pyi

python/tests/test_process.py checks that the stubs are up to date."""
import os
import sys

# The built package, not the sources beside this script.
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != os.path.dirname(os.path.abspath(__file__))]
from orvo import process  # noqa: E402


def stub() -> str:
    kinds = {"range": "int", "extent": "Optional[int]", "real": "float", "named": "Union[int, str]"}
    out = ['"""Type stubs of orvo.process (made by python/make_stubs.py from the operation table)."""',
           "from typing import Any, Mapping, Optional, Sequence, Union", "", "import numpy as np", "",
           "OPERATIONS: list[dict]", "NAMES: list[str]"]
    out += [f"{name}: int" for name in sorted(process._constants())]
    out += ["", "def snake(name: str) -> str: ..."]
    for row in process.OPERATIONS:
        name = process.snake(row["name"][3:])
        params = [process._Parameter(p, name) for p in row["parameters"]]
        words = ["picture: np.ndarray"]
        if row["family"] == "pair":
            words.append("other: np.ndarray")
        for p in params:
            if p.kind != "extent":
                words.append(f"{p.name}: {kinds[p.kind]} = ...")
        words.append("*")
        for p in params:
            if p.kind == "extent":
                words.append(f"{p.name}: Optional[int] = ...")
        if row["modes"]:
            words.append("mode: Optional[int] = ...")
        words.append("region: Optional[Sequence[int]] = ...")
        if row["family"] == "pair":
            words.append("region2: Optional[Sequence[int]] = ...")
        words.append("fill: Union[int, Sequence[int], None] = ...")
        if row["warp"]:
            words.append("interpolation: Union[int, str, None] = ...")
        words.append("options: Optional[Mapping[str, int]] = ...")
        doc = getattr(process, name).__doc__.splitlines()[2]
        out += ["", f"def {name}({', '.join(words)}) -> np.ndarray:", f'    """{doc}"""', "    ..."]
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    sys.stdout.write(stub())
