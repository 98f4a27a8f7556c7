"""Many files on a LocalCluster: outputs equal to a run in this process,
with a worker killed part way, a failing file reported, and the command's
--dask handing its batch to a scheduler."""
import os
import signal
import stat
import sys
import threading
import time

import numpy as np
import pytest

import orvo
from conftest import command_environment, gradient, run_command

distributed = pytest.importorskip("distributed")
from orvo.dask import convert_many, output_name, process_many  # noqa: E402

FILES = 300


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inputs")
    paths = []
    for i in range(FILES):
        path = folder / f"in{i:03}.bmp"
        orvo.write(path, gradient(96, 128, seed=i))
        paths.append(str(path))
    return paths


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as c, distributed.Client(c) as client:
        yield client


def _expected(paths, folder, fmt, **kwargs):
    os.makedirs(folder, exist_ok=True)
    for p in paths:
        orvo.convert(p, output_name(p, str(folder), fmt), fmt, **kwargs)
    return folder


def test_a_killed_worker_leaves_every_output_whole(inputs, cluster, tmp_path):
    expected = _expected(inputs, tmp_path / "expected", "png")
    out = tmp_path / "out"
    pids = list(cluster.run(os.getpid).values())
    killed = []

    def kill_part_way():
        # One worker dies once some outputs are there and many are still to come.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            done = len(os.listdir(out)) if out.exists() else 0
            if done >= FILES // 10:
                if done < FILES:
                    os.kill(pids[0], signal.SIGKILL)
                    killed.append(done)
                return
            time.sleep(0.005)

    watcher = threading.Thread(target=kill_part_way)
    watcher.start()
    results = convert_many(inputs, out, "png", client=cluster, progress=False)
    watcher.join()
    assert killed, "the run ended before a worker could be killed"
    assert [r.file for r in results] == inputs
    assert all(r.status == 0 and r.seconds >= 0 for r in results), str(results)
    assert sorted(os.listdir(out)) == sorted(os.listdir(expected))
    for name in os.listdir(expected):
        assert (out / name).read_bytes() == (expected / name).read_bytes(), name


def test_a_failing_file_is_reported_and_the_others_done(inputs, cluster, tmp_path):
    broken = tmp_path / "broken.bmp"
    broken.write_bytes(b"BM" + bytes(10))
    files = inputs[:5] + [str(broken)] + inputs[5:10]
    results = convert_many(files, tmp_path / "out", "jpeg", client=cluster, quality=8, progress=False)
    assert [r.ok for r in results] == [True] * 5 + [False] + [True] * 5
    failed = results[5]
    assert failed.status > 0 and orvo._orvo.status_text(failed.status) in failed.text
    assert not os.path.exists(failed.output)
    assert "broken.bmp" in str(results) and "10 of 11 files done" in str(results)
    expected = _expected(inputs[:1], tmp_path / "expected", "jpeg", quality=8)
    name = os.path.basename(results[0].output)
    assert (tmp_path / "out" / name).read_bytes() == (expected / name).read_bytes()


def test_process_many_equals_processing_here(inputs, cluster, tmp_path):
    results = process_many(inputs[:6], tmp_path / "out", "median", 2, to="png", client=cluster, progress=False)
    assert all(r.ok for r in results), str(results)
    for r in results:
        assert np.array_equal(orvo.read(r.output), orvo.process.median(orvo.read(r.file), 2))


def test_the_command_hands_its_batch_to_the_scheduler(inputs, cluster, tmp_path):
    # The command starts the interpreter named by ORVO_PYTHON; this one, with
    # what this process preloaded (a sanitizer runtime) and imports.
    launcher = tmp_path / "python"
    preload = os.environ.get("LD_PRELOAD", "")
    launcher.write_text(f"#!/bin/sh\nLD_PRELOAD='{preload}' exec '{sys.executable}' \"$@\"\n")
    launcher.chmod(launcher.stat().st_mode | stat.S_IXUSR)
    env = command_environment()
    env["ORVO_PYTHON"] = str(launcher)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    out = tmp_path / "out"
    out.mkdir()
    done = run_command("convert", *inputs[:8], "-d", out, "--to", "tiff", "--compression", "packbits",
                       "--dask", cluster.scheduler.address, env=env)
    assert done.returncode == 0, done.stderr
    assert "8 of 8 files done" in done.stdout
    here = tmp_path / "here"
    here.mkdir()
    assert run_command("convert", *inputs[:8], "-d", here, "--to", "tiff", "--compression", "packbits").returncode == 0
    assert sorted(os.listdir(out)) == sorted(os.listdir(here))
    for name in os.listdir(here):
        assert (out / name).read_bytes() == (here / name).read_bytes()


def test_the_command_without_python_says_so(inputs, tmp_path):
    env = command_environment()
    env["ORVO_PYTHON"] = str(tmp_path / "no-python")
    done = run_command("convert", inputs[0], "-d", tmp_path, "--to", "png", "--dask", "tcp://127.0.0.1:1", env=env)
    assert done.returncode != 0 and "--dask needs Python 3" in done.stderr
    # Without --dask the command needs no Python at all.
    assert run_command("convert", inputs[0], "-d", tmp_path, "--to", "png", env=env).returncode == 0
