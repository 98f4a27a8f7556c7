"""Orvo's imaging library from Python, with NumPy arrays.

    import orvo
    a = orvo.read("scan.tif")                  # H x W x 3 uint8, or H x W
    b = orvo.process.rotate_arbitrary(a, 17.0)
    orvo.write("scan.jpg", b, quality=8)

Pictures are NumPy arrays of uint8: H x W x 3 (red, green, blue) for full
colour, H x W for grey levels, and H x W palette indexes as a
`PaletteArray`, which carries its palette (colours x 3) in `.palette`.
Arrays the library returns are views of its own bitmaps (no copy); given
back to it they cross without a copy too.  Every call releases the
interpreter lock while the library works, so threads run in parallel.

A failed call raises `orvo.Error` (status, text, cause: errno of the system
call that failed).  Bad arrays raise TypeError or ValueError saying what was
expected.  Files are written whole or not at all.
"""
from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any, Mapping, Optional, Union

import numpy as np

from . import _orvo
from ._orvo import Error

__all__ = ["Error", "Info", "PaletteArray", "info", "read", "write", "encode", "convert", "process",
           "format_of_path", "FORMATS"]

FORMATS: dict[str, int] = dict(_orvo.FORMATS)
_FORMAT_NAMES = {code: name for name, code in FORMATS.items()}

# Extensions as the command takes them; "pnm" picks PBM, PGM or PPM by the
# picture.
_EXTENSIONS = {".bmp": "bmp", ".tif": "tiff", ".tiff": "tiff", ".jpg": "jpeg", ".jpeg": "jpeg", ".pcx": "pcx",
               ".png": "png", ".pbm": "pbm", ".pgm": "pgm", ".ppm": "ppm", ".pnm": "pnm"}
_COMPRESSIONS = {"none": 0, "lzw": 25, "mh": 26, "g3": 27, "g3-2d": 28, "g4": 29, "packbits": 30, "rle": 31}
_COMPRESSION_NAMES = {code: name for name, code in _COMPRESSIONS.items()}
_MODES = {14: "bitmap", 15: "16", 16: "256", 17: "gray", 18: "rgb"}
_SAMPLINGS = {"444": 37, "422": 38, "420": 39}

Source = Union[str, "os.PathLike[str]", bytes]


class PaletteArray(np.ndarray):
    """H x W palette indexes (uint8) with their palette: `.palette`, a
    colours x 3 uint8 array of red, green and blue."""

    palette: Optional[np.ndarray]

    def __new__(cls, indexes: np.ndarray, palette: np.ndarray) -> "PaletteArray":
        self = np.asarray(indexes).view(cls)
        self.palette = palette
        return self

    def __array_finalize__(self, obj: Any) -> None:
        self.palette = getattr(obj, "palette", None)

    def __reduce__(self):
        return (PaletteArray, (np.asarray(self), self.palette))


@dataclass(frozen=True)
class Info:
    """What a file holds, from its headers (the first page for TIFF)."""

    format: str              # "bmp", "tiff", "jpeg", ...
    width: Optional[int]
    height: Optional[int]
    color_mode: Optional[str]  # "bitmap", "16", "256", "gray" or "rgb"
    pages: int
    compression: Optional[str]  # "none", "packbits", "g4", ...
    interlaced: Optional[bool] = None


def _wrap(pixels: np.ndarray, palette: Optional[np.ndarray]) -> np.ndarray:
    return pixels if palette is None else PaletteArray(pixels, palette)


def _palette_of(array: Any) -> Optional[np.ndarray]:
    return getattr(array, "palette", None)


def info(source: Source) -> Info:
    """What the file at `source` (a path, or the bytes of a file) holds."""
    d = _orvo.info(source)
    mode = d["color_mode"]
    compression = d["compression"]
    return Info(format=_FORMAT_NAMES.get(d["format"], str(d["format"])), width=d["width"], height=d["height"],
                color_mode=_MODES.get(mode, None if mode is None else str(mode)), pages=d["pages"],
                compression=_COMPRESSION_NAMES.get(compression, None if compression is None else str(compression)),
                interlaced=None if d["interlaced"] is None else bool(d["interlaced"]))


def read(source: Source, page: int = 0, scale: int = 1) -> np.ndarray:
    """The picture `page` (from 0) of the file at `source` (a path, or the
    bytes of a file): H x W x 3 for colour, H x W for grey, a PaletteArray
    for palette pictures and bitmaps.  A JPEG can be read at 1/`scale` of
    its size (2, 4 or 8).  A refused file raises orvo.Error; nothing is
    returned half filled."""
    return _wrap(*_orvo.read(source, page, scale))


def format_of_path(path: Union[str, "os.PathLike[str]"]) -> str:
    """The format name the extension of `path` stands for."""
    ext = os.path.splitext(os.fspath(path))[1].lower()
    if ext not in _EXTENSIONS:
        raise ValueError(f"{os.fspath(path)}: expected an extension of {' '.join(sorted(_EXTENSIONS))}")
    return _EXTENSIONS[ext]


def _format_code(format: str, array: Any) -> int:
    name = format.lower().lstrip(".")
    name = {"tif": "tiff", "jpg": "jpeg"}.get(name, name)
    if name == "pnm":
        palette = _palette_of(array)
        if np.ndim(array) == 3:
            name = "ppm"
        elif palette is not None and len(palette) <= 2:
            name = "pbm"
        elif palette is None:
            name = "pgm"
        else:
            name = "ppm"
    if name not in FORMATS:
        raise ValueError(f"expected a format of {', '.join(sorted(FORMATS))} or pnm, got {format!r}")
    return FORMATS[name]


def _write_options(quality: Optional[int], compression: Union[str, int, None], sampling: Union[str, int, None],
                   interlaced: bool, options: Optional[Mapping[str, int]]) -> list[tuple[str, int]]:
    pairs: list[tuple[str, int]] = []
    if quality is not None:
        pairs.append(("quarityFactor", int(quality)))
    if compression is not None:
        if isinstance(compression, str):
            if compression not in _COMPRESSIONS:
                raise ValueError(f"expected a compression of {', '.join(_COMPRESSIONS)}, got {compression!r}")
            compression = _COMPRESSIONS[compression]
        pairs.append(("compression", int(compression)))
    if sampling is not None:
        if isinstance(sampling, str):
            if sampling not in _SAMPLINGS:
                raise ValueError(f"expected a sampling of {', '.join(_SAMPLINGS)}, got {sampling!r}")
            sampling = _SAMPLINGS[sampling]
        pairs.append(("samplingFactor", int(sampling)))
    if interlaced:
        pairs.append(("interlaced", 1))
    for name, value in (options or {}).items():
        pairs.append((str(name), int(value)))
    return pairs


def write(path: Union[str, "os.PathLike[str]"], array: np.ndarray, format: Optional[str] = None, *,
          quality: Optional[int] = None, compression: Union[str, int, None] = None,
          sampling: Union[str, int, None] = None, interlaced: bool = False,
          palette: Optional[np.ndarray] = None, options: Optional[Mapping[str, int]] = None) -> None:
    """Writes `array` as the file `path`, in `format` or the one its
    extension names (as `orvo convert` does).  quality: JPEG quantization
    factor (larger is finer, default 5); compression: "none", "packbits",
    "mh", "g3", "g3-2d", "g4" (TIFF) or "rle" (BMP); sampling: "444", "422"
    or "420" (JPEG); interlaced: Adam7 PNG; options: further (name, value)
    pairs of the library.  The file takes its place only once complete."""
    if palette is None:
        palette = _palette_of(array)
    code = _format_code(format or format_of_path(path), array if palette is None else PaletteArray(array, palette))
    _orvo.write(os.fspath(path), array, palette, code,
                _write_options(quality, compression, sampling, interlaced, options))


def encode(array: np.ndarray, format: str, *, quality: Optional[int] = None,
           compression: Union[str, int, None] = None, sampling: Union[str, int, None] = None,
           interlaced: bool = False, palette: Optional[np.ndarray] = None,
           options: Optional[Mapping[str, int]] = None) -> bytes:
    """The bytes of the file `write` would make of `array` in `format`."""
    if palette is None:
        palette = _palette_of(array)
    code = _format_code(format, array if palette is None else PaletteArray(array, palette))
    return _orvo.encode(array, palette, code, _write_options(quality, compression, sampling, interlaced, options))


def convert(source: Union[str, "os.PathLike[str]"], target: Union[str, "os.PathLike[str]"],
            format: Optional[str] = None, *, quality: Optional[int] = None,
            compression: Union[str, int, None] = None, sampling: Union[str, int, None] = None,
            interlaced: bool = False, options: Optional[Mapping[str, int]] = None) -> None:
    """Converts the file `source` into `target` (its format from `format` or
    its extension) within the library, as `orvo convert IN OUT` does for
    formats other than the netpbm ones.  `target` is replaced only when
    complete: a failure leaves no file and an existing one unchanged."""
    name = (format or format_of_path(target)).lower()
    name = {"tif": "tiff", "jpg": "jpeg"}.get(name, name)
    if name in ("pbm", "pgm", "ppm", "pnm"):
        # The library writes netpbm files from a picture, not by conversion.
        write(target, read(source), name, quality=quality, compression=compression, sampling=sampling,
              interlaced=interlaced, options=options)
        return
    if name not in FORMATS:
        raise ValueError(f"expected a format of {', '.join(sorted(FORMATS))}, got {name!r}")
    _orvo.convert_file(os.fspath(source), os.fspath(target), FORMATS[name],
                       _write_options(quality, compression, sampling, interlaced, options))


from . import process  # noqa: E402  (built from the module's operation table)
