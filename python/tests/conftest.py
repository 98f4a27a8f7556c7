"""Shared fixtures: the command built beside the module (ORVO_COMMAND), the
public corpus (ORVO_CORPUS_DIR, tests skip without it), and a netpbm reader
for what the command writes."""
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

CORPUS = Path(os.environ.get("ORVO_CORPUS_DIR", Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus"))
IMAGE_SUFFIXES = {".bmp", ".tif", ".tiff", ".jpg", ".jpeg", ".png", ".pcx", ".pbm", ".pgm", ".ppm", ".sia"}


def command() -> str:
    path = os.environ.get("ORVO_COMMAND") or shutil.which("orvo")
    if not path or not os.path.exists(path):
        pytest.skip("the orvo command is not built (ORVO_COMMAND)")
    return path


def command_environment() -> dict:
    """The environment for the command: without the sanitizer runtime this
    interpreter may have preloaded (the command links its own)."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


def run_command(*args: str, env: dict | None = None) -> subprocess.CompletedProcess:
    return subprocess.run([command(), *map(str, args)], capture_output=True, text=True, timeout=120,
                          env=env or command_environment())


def corpus_files(bad: bool) -> list[Path]:
    if not CORPUS.is_dir():
        return []
    files = []
    for f in sorted(CORPUS.rglob("*")):
        if f.is_file() and f.suffix.lower() in IMAGE_SUFFIXES and ".ref." not in f.name:
            if ("bad" in f.relative_to(CORPUS).parts) == bad:
                files.append(f)
    return files


def need_corpus() -> None:
    if not CORPUS.is_dir():
        pytest.skip(f"the public test corpus is absent ({CORPUS})")


def read_netpbm(path: Path) -> np.ndarray:
    """A binary PGM or PPM of maxval 255, as the command writes them."""
    data = path.read_bytes()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    magic, w, h = fields[0], int(fields[1]), int(fields[2])
    assert int(fields[3]) == 255
    bands = 3 if magic == b"P6" else 1
    pixels = np.frombuffer(data, np.uint8, w * h * bands, at)
    return pixels.reshape((h, w, 3) if bands == 3 else (h, w))


def as_rgb(a: np.ndarray) -> np.ndarray:
    """Full colour of any picture orvo.read returns."""
    palette = getattr(a, "palette", None)
    if palette is not None:
        return palette[np.asarray(a)]
    a = np.asarray(a)
    return a if a.ndim == 3 else np.repeat(a[:, :, None], 3, axis=2)


def gradient(h: int = 37, w: int = 53, seed: int = 1) -> np.ndarray:
    """A deterministic colour picture with edges and smooth parts."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    a = np.stack([(x * 255 // max(1, w - 1)), (y * 255 // max(1, h - 1)), ((x + y) * 7) % 256], axis=2)
    a = a.astype(np.uint8)
    a[h // 3:h // 2, w // 4:w // 2] = rng.integers(0, 256, (h // 2 - h // 3, w // 2 - w // 4, 3), dtype=np.uint8)
    return a


@pytest.fixture
def picture() -> np.ndarray:
    return gradient()
