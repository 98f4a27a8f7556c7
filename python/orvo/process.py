"""The library's processing operations, one function per row of its
operation table, built when this module is imported from the table the
compiled module exports: names, parameters, accepted ranges and values, and
the documentation all come from the C side.

Each function takes a picture (an array as `orvo.read` returns it) and
returns a new one; the input is only read.  A function is named after its
export without the "Cmi" prefix, in snake case (CmiRotateArbitrary:
`rotate_arbitrary`).  Its parameters follow the export's, in order, with
these changes:
  - the colour mode comes from the array (H x W x 3: rgb, H x W: gray, a
    PaletteArray: bitmap, 16 or 256 colours by its palette); `mode=`
    overrides it (INVERTED_GRAY for mode_grayscale);
  - result sizes (width, height, ...) are keyword-only and default to what
    keeps the picture whole (the source size; the turned size for quarter
    turns; the bounding box for rotate_arbitrary and skew);
  - named values take the number or its name, with or without the "CMI_"
    prefix and without the prefix the names share (`direction="vertical"`,
    `angle="90"`, `operation="add"`); the constants are also this module's
    attributes (`orvo.process.ROTATE_90`);
  - `region=(x, y, width, height)` processes a rectangle, `region2=` the one
    of the second picture of blend and calculate, `fill=(l1, l2, l3)` the
    levels of uncovered areas, `interpolation=` the sampling of the warps,
    and `options=` any other (name, value) pairs of the library.
"""
from __future__ import annotations

import math
import re
from typing import Any, Callable, Optional

import numpy as np

from . import _orvo
from . import _wrap, _palette_of

OPERATIONS: list[dict] = _orvo.operations()

MODE_BITMAP, MODE_16_COLOURS, MODE_256_COLOURS, MODE_GRAYSCALE, MODE_RGB, MODE_INVERTED_GRAY = 14, 15, 16, 17, 18, 50
_INT32 = (-(2 ** 31), 2 ** 31 - 1)

# Defaults where the zero or the first value would not be a useful start.
_DEFAULTS = {"threshold": 127, "ratio": 0.5, "gamma": 1.0, "level1": 255, "level2": 255, "level3": 255,
             # levels per band of the palette conversions, as `orvo process` has them
             "mode_indexed_color256.level1": 8, "mode_indexed_color256.level2": 8,
             "mode_indexed_color256.level3": 4, "mode_indexed_color16.level1": 2,
             "mode_indexed_color16.level2": 4, "mode_indexed_color16.level3": 2,
             # the pair operations put the result into the first picture
             "target": 1}


def snake(name: str) -> str:
    """sourceXPoint -> source_x_point, ModeRGBColor -> mode_rgb_color."""
    s = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", name)
    s = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", s)
    return s.lower()


def _short_names(values: list[tuple[str, int]]) -> dict[str, int]:
    """Every accepted spelling of a parameter's named values."""
    bare = [name[4:] if name.startswith("CMI_") else name for name, _ in values]
    common = ""
    if len(bare) > 1:
        first = bare[0]
        for i in range(len(first)):
            if all(b[:i + 1] == first[:i + 1] for b in bare) and first[i] == "_":
                common = first[:i + 1]
    spellings: dict[str, int] = {}
    for (name, value), b in zip(values, bare):
        for s in (name, b, b[len(common):]):
            spellings[s.lower()] = value
            spellings[s.lower().replace("_", "-")] = value
    return spellings


def _constants() -> dict[str, int]:
    found: dict[str, int] = {}
    for row in OPERATIONS:
        for p in row["parameters"]:
            for name, value in p["values"]:
                if name.startswith("CMI_"):
                    found[name[4:]] = value
    return found


globals().update(_constants())


class _Parameter:
    def __init__(self, spec: dict, function: str):
        self.c_name = spec["name"]
        self.name = snake(spec["name"])
        self.kind = spec["kind"]
        self.low, self.high = spec["low"], spec["high"]
        self.values = spec["values"]
        self.conditional = spec["conditional"]
        self.spellings = _short_names(self.values) if self.values else {}
        self.function = function
        preset = _DEFAULTS.get(f"{function}.{self.name}", _DEFAULTS.get(self.name))
        if self.kind == "named":
            self.default: Any = self.values[0][1]
        elif self.kind == "real":
            self.default = 0.0 if preset is None else preset
        elif self.kind == "range":
            d = 0 if preset is None else preset
            self.default = d if self.low <= d <= self.high else self.low
        else:
            self.default = None

    def describe(self) -> str:
        if self.kind == "named":
            names = ", ".join(f"{n[4:] if n.startswith('CMI_') else n} ({v})" for n, v in self.values)
            return f"{self.name}: one of {names}"
        if self.kind == "range":
            if (self.low, self.high) == _INT32:
                return f"{self.name}: an integer"
            return f"{self.name}: an integer from {self.low} to {self.high}"
        if self.kind == "extent":
            return f"{self.name}: a size in pixels (keyword; default keeps the picture whole)"
        return f"{self.name}: a number"

    def value(self, given: Any) -> float:
        if self.kind == "named":
            if isinstance(given, str):
                key = given.lower()
                if key not in self.spellings:
                    raise ValueError(f"{self.function}: {self.name} expected one of "
                                     f"{', '.join(sorted(set(self.spellings)))}, got {given!r}")
                return float(self.spellings[key])
            if isinstance(given, bool) or not isinstance(given, (int, np.integer)):
                raise TypeError(f"{self.function}: {self.name} expected a name or an int, got {type(given).__name__}")
            if not self.conditional and int(given) not in [v for _, v in self.values]:
                raise ValueError(f"{self.function}: {self.name} expected one of "
                                 f"{', '.join(str(v) for _, v in self.values)}, got {given}")
            return float(given)
        if self.kind == "real":
            if isinstance(given, bool) or not isinstance(given, (int, float, np.integer, np.floating)):
                raise TypeError(f"{self.function}: {self.name} expected a number, got {type(given).__name__}")
            return float(given)
        if isinstance(given, bool) or not isinstance(given, (int, np.integer)):
            raise TypeError(f"{self.function}: {self.name} expected an int, got {type(given).__name__}")
        v = int(given)
        low, high = (1, _INT32[1]) if self.kind == "extent" else (self.low, self.high)
        if not self.conditional and not low <= v <= high:
            raise ValueError(f"{self.function}: {self.name} expected {low} to {high}, got {v}")
        if not _INT32[0] <= v <= _INT32[1]:
            raise ValueError(f"{self.function}: {self.name} expected a 32-bit integer, got {v}")
        return float(v)


def _bounding_box(width: int, height: int, degrees: float) -> tuple[int, int]:
    r = math.radians(degrees)
    c, s = abs(math.cos(r)), abs(math.sin(r))
    return max(1, math.ceil(width * c + height * s - 1e-9)), max(1, math.ceil(width * s + height * c - 1e-9))


def _skew_box(width: int, height: int, degrees: float, vertical: bool) -> tuple[int, int]:
    t = abs(math.tan(math.radians(degrees)))
    if vertical:
        return width, max(1, math.ceil(height + width * t - 1e-9))
    return max(1, math.ceil(width + height * t - 1e-9)), height


def _extents(name: str, shape: tuple, given: dict[str, Any], named: dict[str, float]) -> dict[str, int]:
    """Result sizes left to their defaults: the picture kept whole."""
    h, w = int(shape[0]), int(shape[1])
    out: dict[str, int] = {}
    if name == "rotate":
        turned = named.get("angle") in (1.0, 3.0)
        out = {"width": h if turned else w, "height": w if turned else h}
    elif name == "rotate_arbitrary":
        bw, bh = _bounding_box(w, h, named.get("angle", 0.0))
        out = {"width": bw, "height": bh}
    elif name == "skew":
        bw, bh = _skew_box(w, h, named.get("angle", 0.0), named.get("direction") == 49.0)
        out = {"width": bw, "height": bh}
    elif name == "subsample":
        sw = given.get("source_width") or w
        sh = given.get("source_height") or h
        rw = given.get("result_width") or sw
        rh = given.get("result_height") or sh
        out = {"source_width": sw, "source_height": sh, "result_width": rw, "result_height": rh,
               "target_width": given.get("target_width") or rw, "target_height": given.get("target_height") or rh}
    else:
        out = {"width": w, "height": h}
    return out


def _region_options(prefix: str, region: Any, function: str) -> list[tuple[str, int]]:
    try:
        x, y, w, h = (int(v) for v in region)
    except (TypeError, ValueError):
        raise ValueError(f"{function}: expected a region of four integers (x, y, width, height), got {region!r}")
    return [(f"{prefix}XPoint", x), (f"{prefix}YPoint", y), (f"{prefix}Width", w), (f"{prefix}Height", h)]


def _make(row: dict) -> Callable[..., np.ndarray]:
    c_name: str = row["name"]
    name = snake(c_name[3:])
    ordinal: int = row["ordinal"]
    pair = row["family"] == "pair"
    takes_mode = bool(row["modes"])
    params = [_Parameter(p, name) for p in row["parameters"]]
    positional = [p for p in params if p.kind != "extent"]
    extents = [p for p in params if p.kind == "extent"]
    keyword_names = {p.name for p in params}
    warp = row["warp"]

    def operation(picture: np.ndarray, *args: Any, **kwargs: Any) -> np.ndarray:
        second = None
        if pair:
            if not args and "other" not in kwargs:
                raise TypeError(f"{name}() expected a second picture")
            second = kwargs.pop("other") if "other" in kwargs else args[0]
            args = args if "other" in kwargs else args[1:]
        mode = kwargs.pop("mode", None)
        region = kwargs.pop("region", None)
        region2 = kwargs.pop("region2", None)
        fill = kwargs.pop("fill", None)
        interpolation = kwargs.pop("interpolation", None) if warp else None
        extra = dict(kwargs.pop("options", None) or {})
        if len(args) > len(positional):
            raise TypeError(f"{name}() takes {len(positional)} parameters after the picture, got {len(args)}")
        given: dict[str, Any] = {}
        for p, v in zip(positional, args):
            given[p.name] = v
        for k, v in kwargs.items():
            if k not in keyword_names:
                raise TypeError(f"{name}() got an unexpected keyword argument {k!r}")
            if k in given:
                raise TypeError(f"{name}() got multiple values for {k!r}")
            given[k] = v
        values: dict[str, float] = {}
        for p in positional:
            values[p.name] = p.value(given.get(p.name, p.default))
        if extents:
            shape = np.shape(picture)
            if len(shape) < 2:
                raise ValueError(f"{name}: expected shape (height, width) or (height, width, 3), got {shape}")
            defaults = _extents(name, shape, given, values)
            for p in extents:
                v = given.get(p.name)
                values[p.name] = p.value(defaults[p.name] if v is None else v)
        options: list[tuple[str, int]] = []
        if region is not None:
            options += _region_options("source", region, name)
        if region2 is not None:
            options += _region_options("source2", region2, name)
        if fill is not None:
            levels = [int(fill)] * 3 if np.isscalar(fill) else [int(v) for v in fill]
            options += list(zip(("constantLevel", "constantLevel2", "constantLevel3"), levels))
        if interpolation is not None:
            interpolation = {"nearest": 8, "bilinear": 9}.get(interpolation, interpolation)
            options.append(("interpolation", int(interpolation)))
        options += [(str(k), int(v)) for k, v in extra.items()]
        pixels, palette = _orvo.process(ordinal, picture, _palette_of(picture),
                                        None if mode is None or not takes_mode else int(mode),
                                        [values[p.name] for p in params],
                                        second, _palette_of(second) if second is not None else None, options)
        return _wrap(pixels, palette)

    summary = row["commands"][0]["summary"] if row["commands"] else f"the library's {c_name}"
    lines = [f"{summary[0].upper()}{summary[1:]} ({c_name}).", ""]
    signature = ["picture"] + (["other"] if pair else []) + [p.name for p in positional]
    if extents:
        signature += ["*"] + [p.name for p in extents]
    lines.insert(0, f"{name}({', '.join(signature)})")
    lines.insert(1, "")
    for p in params:
        lines.append("  " + p.describe())
    if takes_mode:
        lines.append("  mode: the picture's colour mode; one of " + ", ".join(str(m) for m in row["modes"]) +
                     " (default: from the array)")
    if row["commands"]:
        c = row["commands"][0]
        if c["help"]:
            lines += ["", f"As `orvo process {c['name']}`:", c["help"].rstrip()]
    operation.__doc__ = "\n".join(lines)
    operation.__name__ = operation.__qualname__ = name
    operation.__module__ = __name__
    operation.ordinal = ordinal  # type: ignore[attr-defined]
    operation.c_name = c_name  # type: ignore[attr-defined]
    operation.parameters = [p.name for p in params]  # type: ignore[attr-defined]
    return operation


NAMES: list[str] = []
for _row in OPERATIONS:
    _f = _make(_row)
    globals()[_f.__name__] = _f
    NAMES.append(_f.__name__)
del _row, _f

__all__ = NAMES + ["OPERATIONS", "NAMES"] + sorted(_constants())
