"""Many files at once on a Dask cluster (dask.distributed).

    from orvo.dask import convert_many
    results = convert_many(paths, "out", to="jpeg", quality=8)             # a LocalCluster
    results = convert_many(paths, "out", to="png", client="tcp://host:8786")
    print(results)                     # file, status, seconds, one line each

One task per file.  Every output is written by the library, which gives a
file its name only once it is complete: a worker that dies mid-task leaves
no partial file, and the scheduler runs its tasks again on another worker.
A file that fails is reported with the library's status and text and does
not stop the others.  Outputs are named after their inputs with the
extension of the format, as `orvo convert IN... -d DIR` names them; the
workers must see the inputs and the output folder under the same paths.
"""
from __future__ import annotations

import os
import sys
import time
from dataclasses import dataclass
from typing import Any, Callable, Iterable, Mapping, Optional, Sequence, Union

__all__ = ["Result", "Results", "convert_many", "process_many", "output_name"]

_EXTENSIONS = {"bmp": "bmp", "tiff": "tif", "tif": "tif", "jpeg": "jpg", "jpg": "jpg", "png": "png", "pcx": "pcx",
               "pbm": "pbm", "pgm": "pgm", "ppm": "ppm", "pnm": "pnm"}


@dataclass(frozen=True)
class Result:
    """The outcome of one file: status 0 when done, else the library's
    status (or -1 for a failure outside it) with its text."""

    file: str
    status: int
    seconds: float
    output: str
    text: str = ""

    @property
    def ok(self) -> bool:
        return self.status == 0


class Results(list):
    """The results in the order of the inputs; prints as a table."""

    @property
    def failed(self) -> list[Result]:
        return [r for r in self if not r.ok]

    def __str__(self) -> str:
        width = max([len("file")] + [len(r.file) for r in self])
        lines = [f"{'file':<{width}}  status  seconds"]
        for r in self:
            line = f"{r.file:<{width}}  {r.status:>6}  {r.seconds:7.3f}"
            lines.append(line + (f"  {r.text}" if r.text else ""))
        done = sum(1 for r in self if r.ok)
        lines.append(f"{done} of {len(self)} files done")
        return "\n".join(lines)


def output_name(input: str, out_dir: str, to: str) -> str:
    """Where the output of `input` goes: in `out_dir`, named after it with
    the extension of the format `to`."""
    ext = _EXTENSIONS.get(to.lower())
    if ext is None:
        raise ValueError(f"expected a format of {', '.join(sorted(_EXTENSIONS))}, got {to!r}")
    base = os.path.basename(input)
    stem = base[:base.rfind(".")] if base.rfind(".") > 0 else base
    return os.path.join(out_dir, f"{stem}.{ext}")


def _timed(work: Callable[[], None], file: str, output: str) -> Result:
    import orvo

    start = time.perf_counter()
    try:
        work()
    except orvo.Error as e:
        return Result(file, int(e.status), time.perf_counter() - start, output, str(e))
    except (OSError, ValueError, TypeError) as e:
        return Result(file, -1, time.perf_counter() - start, output, f"{type(e).__name__}: {e}")
    return Result(file, 0, time.perf_counter() - start, output)


def _convert_one(file: str, output: str, to: str, write: Mapping[str, Any]) -> Result:
    import orvo

    return _timed(lambda: orvo.convert(file, output, to, **write), file, output)


def _process_one(file: str, output: str, to: Optional[str], operation: Any, args: Sequence[Any],
                 kwargs: Mapping[str, Any], write: Mapping[str, Any]) -> Result:
    import orvo

    def work() -> None:
        function = getattr(orvo.process, operation) if isinstance(operation, str) else operation
        orvo.write(output, function(orvo.read(file), *args, **kwargs), to, **write)

    return _timed(work, file, output)


class _Session:
    """The client to use: the caller's, one connected to an address, or one
    on a LocalCluster of `workers` processes made for this call."""

    def __init__(self, client: Any, workers: int):
        from distributed import Client, LocalCluster

        self.owned: list[Any] = []
        if client is None:
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
            self.owned.append(cluster)
            client = Client(cluster)
            self.owned.insert(0, client)
        elif isinstance(client, str):
            client = Client(client)
            self.owned.append(client)
        self.client = client

    def close(self) -> None:
        for thing in self.owned:
            thing.close()


def _run(client: Any, workers: int, function: Callable[..., Result], calls: list[tuple], keys: list[str],
         progress: Optional[bool]) -> Results:
    session = _Session(client, workers)
    try:
        c = session.client
        # One message for all the tasks, one for all the results: the
        # scheduler's cost per task is then small beside a file's work.
        futures = c.map(function, *map(list, zip(*calls)), key=keys, pure=False) if calls else []
        if progress if progress is not None else sys.stderr.isatty():
            from distributed import progress as bar

            bar(futures, notebook=False)
        from distributed import wait

        wait(futures)
        finished = [f for f in futures if f.status == "finished"]
        values = dict(zip([f.key for f in finished], c.gather(finished)))
        results = Results()
        for future, call in zip(futures, calls):
            if future.key in values:
                results.append(values[future.key])
            else:  # the task itself failed: its workers died once too often
                e = future.exception()
                results.append(Result(call[0], -1, 0.0, call[1], f"{type(e).__name__}: {e}"))
        return results
    finally:
        session.close()


def _keys(kind: str, inputs: list[str]) -> list[str]:
    stamp = f"{os.getpid()}-{time.time_ns()}"
    return [f"orvo-{kind}-{stamp}-{i}" for i in range(len(inputs))]


def convert_many(inputs: Iterable[Union[str, "os.PathLike[str]"]], out_dir: Union[str, "os.PathLike[str]"],
                 to: str = "png", *, client: Any = None, workers: int = 2, progress: Optional[bool] = None,
                 quality: Optional[int] = None, compression: Union[str, int, None] = None,
                 sampling: Union[str, int, None] = None, interlaced: bool = False,
                 options: Optional[Mapping[str, int]] = None) -> Results:
    """Converts every file of `inputs` into `out_dir` in the format `to`
    (bmp, tiff, jpeg, png, pcx, pbm, pgm, ppm or pnm), one task per file on
    `client`: a distributed.Client, a scheduler's address, or None for a
    LocalCluster of `workers` processes made for the call.  The write
    options are those of orvo.write.  Returns one Result per input, in their
    order; Dask's progress bar shows on a terminal (or with progress=True)."""
    files = [os.fspath(f) for f in inputs]
    out = os.fspath(out_dir)
    os.makedirs(out, exist_ok=True)
    write = {"quality": quality, "compression": compression, "sampling": sampling, "interlaced": interlaced,
             "options": dict(options or {})}
    calls = [(f, output_name(f, out, to), to, write) for f in files]
    return _run(client, workers, _convert_one, calls, _keys("convert", files), progress)


def process_many(inputs: Iterable[Union[str, "os.PathLike[str]"]], out_dir: Union[str, "os.PathLike[str]"],
                 operation: Union[str, Callable[..., Any]], *args: Any, to: Optional[str] = None,
                 client: Any = None, workers: int = 2, progress: Optional[bool] = None,
                 write: Optional[Mapping[str, Any]] = None, **kwargs: Any) -> Results:
    """Reads every file of `inputs`, applies `operation` (the name of an
    orvo.process function, or any function from array to array) with
    `args` and `kwargs`, and writes the result into `out_dir` in the format
    `to` (default: the input's own), with the orvo.write options `write`.
    Clients, workers, progress and the results as for convert_many."""
    import orvo

    if isinstance(operation, str) and operation not in orvo.process.NAMES:
        raise ValueError(f"expected an operation of orvo.process ({', '.join(orvo.process.NAMES)}), "
                         f"got {operation!r}")
    files = [os.fspath(f) for f in inputs]
    out = os.fspath(out_dir)
    os.makedirs(out, exist_ok=True)
    calls = []
    for f in files:
        fmt = to or orvo.format_of_path(f)
        calls.append((f, output_name(f, out, fmt), fmt, operation, tuple(args), dict(kwargs), dict(write or {})))
    return _run(client, workers, _process_one, calls, _keys("process", files), progress)
