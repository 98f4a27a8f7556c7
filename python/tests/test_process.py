"""The processing functions, built from the library's operation table,
checked pixel for pixel against `orvo process` on the same pictures."""
import numpy as np
import pytest

import orvo
from orvo import process
from conftest import as_rgb, gradient, run_command

# (python call, command words); `b` is the second picture of the pairs.
CASES = [
    ("blur", lambda a, b: process.blur(a), ["blur"]),
    ("sharpen", lambda a, b: process.sharpen(a), ["sharpen"]),
    ("find_edges", lambda a, b: process.find_edges(a), ["find-edges"]),
    ("edge_enhance", lambda a, b: process.edge_enhance(a), ["edge-enhance"]),
    ("emboss", lambda a, b: process.emboss(a), ["emboss"]),
    ("equalize", lambda a, b: process.equalize(a), ["equalize"]),
    ("solarize", lambda a, b: process.solarize(a), ["solarize"]),
    ("invert-region", lambda a, b: process.invert(a, region=(3, 4, 10, 8)), ["invert", "--region", "3,4,10,8"]),
    ("median", lambda a, b: process.median(a, 2), ["median", "--radius", "2"]),
    ("rank_order", lambda a, b: process.rank_order(a, "smallest", 1), ["rank-order", "--rank", "min"]),
    ("edge_detection", lambda a, b: process.edge_detection(a, "vertical"), ["edge-detect", "--direction", "vertical"]),
    ("brightness_and_contrast", lambda a, b: process.brightness_and_contrast(a, 20, -10),
     ["brightness-contrast", "--brightness", "20", "--contrast", "-10"]),
    ("colour_balance", lambda a, b: process.colour_balance(a, 10, -20, 30),
     ["colour-balance", "--red", "10", "--green", "-20", "--blue", "30"]),
    ("hue_saturation", lambda a, b: process.hue_saturation(a, 30, 20, -10),
     ["hue-saturation", "--hue", "30", "--saturation", "20", "--lightness", "-10"]),
    ("gamma_correction", lambda a, b: process.gamma_correction(a, 1.8), ["gamma", "--gamma", "1.8"]),
    ("flip", lambda a, b: process.flip(a, "vertical"), ["flip", "--direction", "vertical"]),
    ("rotate", lambda a, b: process.rotate(a, "90"), ["rotate", "--angle", "90"]),
    ("rotate_arbitrary", lambda a, b: process.rotate_arbitrary(a, 17.0, interpolation="bilinear", fill=255),
     ["rotate", "--angle", "17", "--interpolation", "bilinear", "--fill", "255"]),
    ("resize", lambda a, b: process.resize(a, "bilinear", width=20, height=15),
     ["resize", "--size", "20x15", "--interpolation", "bilinear"]),
    ("mode_grayscale", lambda a, b: process.mode_grayscale(a), ["gray"]),
    ("mode_bitmap", lambda a, b: process.mode_bitmap(a, "threshold", 100),
     ["bitmap", "--method", "threshold", "--threshold", "100"]),
    ("mode_indexed_color256", lambda a, b: process.mode_indexed_color256(a, "method_error_diffusion", "popularity"),
     ["indexed256"]),
    ("pinch", lambda a, b: process.pinch(a, 50), ["pinch", "--amount", "50"]),
    ("spherize", lambda a, b: process.spherize(a, "sphere", 50), ["spherize", "--amount", "50"]),
    ("blend", lambda a, b: process.blend(a, b, 1, 0.3), ["blend", "--with", "{b}", "--ratio", "0.3"]),
    ("calculate", lambda a, b: process.calculate(a, b, 1, "difference"),
     ["calculate", "--with", "{b}", "--operation", "difference"]),
]


@pytest.mark.parametrize("name,call,words", CASES, ids=[c[0] for c in CASES])
def test_operation_matches_the_command(name, call, words, tmp_path):
    a, b = gradient(), gradient(seed=7)[::-1].copy()
    pa, pb, out = tmp_path / "a.bmp", tmp_path / "b.bmp", tmp_path / "out.bmp"
    orvo.write(pa, a)
    orvo.write(pb, b)
    words = [w.replace("{b}", str(pb)) for w in words]
    done = run_command("process", words[0], pa, out, *words[1:])
    assert done.returncode == 0, done.stderr
    ours, theirs = call(a, b), orvo.read(out)
    assert ours.shape == theirs.shape
    assert np.array_equal(as_rgb(ours), as_rgb(theirs))


def test_every_row_of_the_table_is_a_function():
    rows = orvo._orvo.operations()
    assert [process.snake(r["name"][3:]) for r in rows] == process.NAMES
    for row in rows:
        f = getattr(process, process.snake(row["name"][3:]))
        assert f.ordinal == row["ordinal"] and row["name"] in f.__doc__
        for p in row["parameters"]:
            assert process.snake(p["name"]) in f.__doc__
            if p["kind"] == "range" and (p["low"], p["high"]) != (-2 ** 31, 2 ** 31 - 1):
                assert f"from {p['low']} to {p['high']}" in f.__doc__


@pytest.mark.parametrize("call,words", [
    (lambda a: process.median(a, 8), "1 to 7"),
    (lambda a: process.hue_saturation(a, 181), "-180 to 180"),
    (lambda a: process.flip(a, "sideways"), "horizontal"),
    (lambda a: process.flip(a, 7), "48, 49"),
    (lambda a: process.median(a, 2.5), "an int"),
    (lambda a: process.blur(a, 1), "takes 0 parameters"),
    (lambda a: process.blur(a, radius=1), "unexpected keyword"),
])
def test_arguments_are_checked_against_the_table(call, words):
    with pytest.raises((ValueError, TypeError), match=words):
        call(gradient())


def test_the_library_refuses_what_the_mode_does_not_take():
    with pytest.raises(orvo.Error) as refused:
        process.blur(process.mode_bitmap(gradient()))
    assert refused.value.status == -100


def test_grey_and_palette_pictures_keep_their_kind():
    g = process.mode_grayscale(gradient())
    assert g.ndim == 2 and getattr(g, "palette", None) is None
    assert process.blur(g).ndim == 2
    p = process.mode_indexed_color16(gradient())
    assert p.palette.shape[1] == 3 and len(p.palette) <= 16
    assert np.array_equal(as_rgb(process.flip(p)), as_rgb(p)[:, ::-1])


def test_stubs_are_those_of_the_table():
    import importlib.util
    from pathlib import Path
    source = Path(__file__).resolve().parents[1]
    spec = importlib.util.spec_from_file_location("make_stubs", source / "make_stubs.py")
    make_stubs = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(make_stubs)
    assert (source / "orvo" / "process.pyi").read_text() == make_stubs.stub(), \
        "python/orvo/process.pyi is stale: run python/make_stubs.py"
