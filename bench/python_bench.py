"""The measurements of bench/python.sh: python_bench.py WORKLOADS SCRATCH."""
import os
import shutil
import subprocess
import sys
import time

import numpy as np
from PIL import Image

import orvo
from orvo.dask import convert_many

def main():
    work, scratch = sys.argv[1], sys.argv[2]
    rounds = int(os.environ.get("ROUNDS", "5"))
    files = int(os.environ.get("FILES", "400"))
    photo_bmp = os.path.join(work, "photo.bmp")
    photo_jpg = os.path.join(work, "photo_q90_444.jpg")


    def median_seconds(work_once, n=rounds):
        work_once()  # warm-up
        times = []
        for _ in range(n):
            start = time.perf_counter()
            work_once()
            times.append(time.perf_counter() - start)
        return sorted(times)[len(times) // 2]


    def side_by_side(label, ours, theirs, names=("orvo", "Pillow"), n=rounds):
        # Alternate the two so that drift falls on both.
        a, b = [], []
        ours()
        theirs()
        for _ in range(n):
            for f, t in ((ours, a), (theirs, b)):
                start = time.perf_counter()
                f()
                t.append(time.perf_counter() - start)
        ma, mb = sorted(a)[len(a) // 2], sorted(b)[len(b) // 2]
        print(f"== {label} ({n} rounds)")
        print(f"   {names[0]:<10} median {ma * 1000:8.1f} ms")
        print(f"   {names[1]:<10} median {mb * 1000:8.1f} ms")
        print(f"   {names[0]}/{names[1]} {ma / mb:.2f}")


    jpeg_out = os.path.join(scratch, "o.jpg")
    png_out = os.path.join(scratch, "o.png")
    # orvo's default JPEG factor 5 divides the standard tables by 5: IJG quality 90.
    side_by_side("photo BMP -> JPEG", lambda: orvo.write(jpeg_out, orvo.read(photo_bmp)),
                 lambda: Image.open(photo_bmp).save(jpeg_out, quality=90))
    side_by_side("photo JPEG -> PNG", lambda: orvo.write(png_out, orvo.read(photo_jpg)),
                 lambda: Image.open(photo_jpg).save(png_out))

    for label, path in (("BMP", photo_bmp), ("JPEG", photo_jpg)):
        side_by_side(f"hand-over of the photo ({label}): orvo.read against the library's read alone",
                     lambda: orvo.read(path), lambda: orvo._orvo.read_and_free(path, 0), ("orvo.read", "C alone"),
                     max(rounds, 11))

    # Many files.
    photo = orvo.read(photo_bmp)
    inputs_dir = os.path.join(scratch, "many")
    os.makedirs(inputs_dir)
    inputs = []
    h, w = photo.shape[:2]
    for i in range(files):
        y, x = (i * 97) % (h - 480), (i * 131) % (w - 640)
        path = os.path.join(inputs_dir, f"in{i:03}.bmp")
        orvo.write(path, photo[y:y + 480, x:x + 640])
        inputs.append(path)

    from distributed import Client, LocalCluster  # noqa: E402

    rates = {}
    for workers in (1, 2):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            def run():
                out = os.path.join(scratch, f"out{workers}")
                shutil.rmtree(out, ignore_errors=True)
                results = convert_many(inputs, out, "jpeg", client=client, progress=False)
                assert not results.failed, results.failed[:3]
            rates[workers] = median_seconds(run, max(1, rounds // 2))


    def command():
        out = os.path.join(scratch, "outc")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        subprocess.run([os.environ["ORVO_COMMAND"], "convert", *inputs, "-d", out, "--to", "jpeg", "--jobs", "2"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


    c = median_seconds(command, max(1, rounds // 2))
    print(f"== convert_many of {files} files (640 x 480 BMP -> JPEG)")
    print(f"   1 worker   {rates[1]:7.2f} s")
    print(f"   2 workers  {rates[2]:7.2f} s   speed-up {rates[1] / rates[2]:.2f}")
    print(f"   orvo convert --jobs 2  {c:7.2f} s   convert_many(2)/command {rates[2] / c:.2f}")


# Worker processes start by importing this file: the work runs only here.
if __name__ == "__main__":
    main()
