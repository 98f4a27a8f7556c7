"""Reading, inquiring and writing, checked against the command (the same
library reached from C): decoders pixel for pixel, encoders byte for byte."""
import errno
import threading

import numpy as np
import pytest

import orvo
from conftest import as_rgb, corpus_files, gradient, need_corpus, read_netpbm, run_command

GOOD = corpus_files(bad=False)
BAD = corpus_files(bad=True)


def _ids(files):
    return [str(f.name) for f in files]


@pytest.mark.parametrize("path", GOOD or [None], ids=_ids(GOOD) or ["corpus"])
def test_read_matches_the_command(path, tmp_path):
    need_corpus()
    out = tmp_path / "c.ppm"
    done = run_command("convert", path, out)
    try:
        a = orvo.read(path)
    except orvo.Error as e:
        assert done.returncode != 0, f"the command converted what orvo.read refused: {e}"
        return
    if done.returncode != 0:
        pytest.skip(f"the command does not convert this file: {done.stderr.strip()}")
    assert np.array_equal(as_rgb(a), read_netpbm(out))
    # The bytes of the file read the same.
    assert np.array_equal(as_rgb(orvo.read(path.read_bytes())), as_rgb(a))


@pytest.mark.parametrize("path", BAD or [None], ids=_ids(BAD) or ["corpus"])
def test_damaged_files_raise_or_read_whole(path):
    need_corpus()
    for source in (path, path.read_bytes()):
        try:
            a = orvo.read(source)
        except orvo.Error as e:
            assert e.status != 0 and e.text == orvo._orvo.status_text(e.status)
        else:
            assert a.shape[0] > 0 and a.shape[1] > 0
        try:
            orvo.info(source)
        except orvo.Error:
            pass


ENCODINGS = [
    ("bmp", {}, []),
    ("bmp", {"compression": "rle"}, ["--compression", "rle"]),
    ("png", {}, []),
    ("png", {"interlaced": True}, ["--interlaced"]),
    ("jpeg", {}, []),
    ("jpeg", {"quality": 2, "sampling": "420"}, ["--quality", "2", "--sampling", "420"]),
    ("tiff", {}, []),
    ("tiff", {"compression": "packbits"}, ["--compression", "packbits"]),
    ("pcx", {}, []),
]


@pytest.mark.parametrize("kind", ["rgb", "grey", "palette256", "bitmap"])
@pytest.mark.parametrize("fmt,kwargs,flags", ENCODINGS, ids=[f"{f}{'-' + '-'.join(k) if k else ''}"
                                                             for f, k, _ in ENCODINGS])
def test_write_matches_the_command(fmt, kwargs, flags, kind, tmp_path):
    a = gradient()
    if kind == "grey":
        a = a[:, :, 0].copy()
    elif kind == "palette256":
        a = orvo.process.mode_indexed_color256(a)
    elif kind == "bitmap":
        a = orvo.process.mode_bitmap(a)
    if (fmt == "bmp" and kwargs and kind in ("rgb", "bitmap")):
        pytest.skip("BMP run-length coding takes 4- and 8-bit pictures")
    source = tmp_path / "in.bmp"
    orvo.write(source, a)
    ext = {"jpeg": "jpg", "tiff": "tif"}.get(fmt, fmt)
    theirs = tmp_path / f"c.{ext}"
    done = run_command("convert", source, theirs, *flags)
    if done.returncode != 0:
        with pytest.raises(orvo.Error):
            orvo.encode(a, fmt, **kwargs)
        return
    ours = tmp_path / f"p.{ext}"
    orvo.write(ours, a, **kwargs)
    assert ours.read_bytes() == theirs.read_bytes()
    assert orvo.encode(a, fmt, **kwargs) == theirs.read_bytes()
    assert orvo.info(ours).format == fmt


@pytest.mark.parametrize("fmt", ["bmp", "png", "tiff", "pcx", "pnm"])
def test_lossless_round_trip_keeps_pixels_and_palette(fmt):
    a = gradient()
    pictures = [a, a[:, :, 1].copy(), orvo.process.mode_bitmap(a)]
    if fmt != "pcx":  # the PCX writer refuses 4-bit pictures (as the command does)
        pictures.append(orvo.process.mode_indexed_color16(a))
    for picture in pictures:
        back = orvo.read(orvo.encode(picture, fmt))
        assert np.array_equal(as_rgb(back), as_rgb(picture))


def test_info_describes_the_file(tmp_path):
    path = tmp_path / "a.tif"
    orvo.write(path, orvo.process.mode_bitmap(gradient(20, 30)), compression="g4")
    i = orvo.info(path)
    assert (i.format, i.width, i.height, i.color_mode, i.pages, i.compression) == ("tiff", 30, 20, "bitmap", 1, "g4")
    assert orvo.info(path.read_bytes()) == i


def test_arrays_of_the_library_cross_without_copies(tmp_path):
    path = tmp_path / "a.bmp"
    orvo.write(path, gradient())
    a = orvo.read(path)
    assert orvo._orvo.shares_bitmap(a) and not a.flags.owndata
    g = orvo.process.mode_grayscale(a)
    assert g.ndim == 2 and orvo._orvo.shares_bitmap(g)
    # A slice is a different picture: copied, and the right one.
    s = a[3:9, 2:20]
    assert not orvo._orvo.shares_bitmap(s)
    assert np.array_equal(orvo.read(orvo.encode(s, "bmp")), s)


def test_any_strides_are_read_in_order():
    a = gradient()
    for view in (a[::-1], a[:, ::2], np.asfortranarray(a), a[..., ::-1], np.broadcast_to(a[:1], a.shape)):
        assert np.array_equal(orvo.read(orvo.encode(view, "png")), view)


@pytest.mark.parametrize("bad,error,words", [
    (np.zeros((4, 4, 3), np.float32), TypeError, "dtype uint8"),
    (np.zeros((4, 4, 3), np.uint16), TypeError, "dtype uint8"),
    ([[1, 2], [3, 4]], TypeError, "numpy.ndarray"),
    (np.zeros((4, 4, 4), np.uint8), ValueError, "(height, width, 3)"),
    (np.zeros(16, np.uint8), ValueError, "(height, width)"),
    (np.zeros((0, 4), np.uint8), ValueError, "at least one row"),
])
def test_wrong_arrays_say_what_was_expected(bad, error, words):
    with pytest.raises(error, match=words.replace("(", r"\(").replace(")", r"\)")):
        orvo.encode(bad, "png")
    with pytest.raises(error):
        orvo.process.blur(bad)


def test_wrong_palettes_say_what_was_expected():
    idx = np.zeros((4, 4), np.uint8)
    with pytest.raises(ValueError, match="colours, 3"):
        orvo.encode(idx, "png", palette=np.zeros((4, 4), np.uint8))
    with pytest.raises(ValueError, match="below the palette"):
        orvo.encode(idx + 5, "png", palette=np.zeros((4, 3), np.uint8))


def test_refused_files_raise_with_status_and_cause(tmp_path):
    with pytest.raises(orvo.Error) as missing:
        orvo.read(tmp_path / "absent.png")
    assert missing.value.status != 0 and missing.value.cause == errno.ENOENT
    with pytest.raises(orvo.Error) as unknown:
        orvo.read(b"not a picture at all")
    assert unknown.value.status > 0 and unknown.value.text in str(unknown.value)
    with pytest.raises(orvo.Error) as unwritable:
        orvo.write(tmp_path / "no" / "such" / "dir.png", gradient())
    assert unwritable.value.cause == errno.ENOENT


def test_a_failed_write_leaves_the_old_file(tmp_path):
    path = tmp_path / "a.tif"
    path.write_bytes(b"old")
    with pytest.raises(orvo.Error):
        orvo.write(path, gradient(), compression="g4")  # fax codings take 1-bit pictures only
    assert path.read_bytes() == b"old"


def test_threads_read_and_write_at_once(tmp_path):
    pictures = [gradient(60, 80, seed) for seed in range(8)]
    results = [None] * len(pictures)

    def work(i):
        results[i] = orvo.read(orvo.encode(pictures[i], "png"))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(pictures))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(r, p) for r, p in zip(results, pictures))
