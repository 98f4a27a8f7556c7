#!/usr/bin/env python3
"""play_cpu.py - run by bench/movie.sh under a virtual X server.

  play_cpu.py cpu ROUNDS FILE ORVO...   CPU seconds (user + system) of
      `orvo play FILE` from its start until it reports the end of play,
      against `ffmpeg -i FILE -f null -` decoding the same file; medians of
      ROUNDS alternating runs and their ratio.
  play_cpu.py first ROUNDS FILE SHIM ORVO...   milliseconds from starting
      `orvo play FILE` to the first window update showing the movie, as
      noted by the preloaded SHIM; the median of ROUNDS runs.
  play_cpu.py render ROUNDS SONG SECONDS OUT ORVO...   wall and CPU time of
      `orvo play --to-wav OUT SONG` (a song of SECONDS), medians of ROUNDS
      runs, and how many times faster than the song plays each is.
"""
import os, signal, statistics, subprocess, sys, tempfile, time


def cpu_of(process):
    _, _, usage = os.wait4(process.pid, 0)
    process.returncode = 0
    return usage.ru_utime + usage.ru_stime


def orvo_cpu(orvo, file):
    process = subprocess.Popen(orvo + ["play", file], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    words = []
    for line in process.stdout:
        words.append(line.strip())
        if words[-1] in ("end", "error"):
            break
    if words[-1:] != ["end"]:
        sys.exit(f"orvo play did not play to the end: {' '.join(words)}")
    os.kill(process.pid, signal.SIGTERM)  # not send_signal, which would reap it
    return cpu_of(process)


def ffmpeg_cpu(file):
    process = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cpu_of(process)


def render_times(orvo, song, out):
    start = time.monotonic()
    process = subprocess.Popen(orvo + ["play", "--to-wav", out, song])
    cpu = cpu_of(process)
    return time.monotonic() - start, cpu


def first_frame_ms(orvo, file, shim):
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "present")
        environment = dict(os.environ, LD_PRELOAD=shim, ORVO_BENCH_PRESENT_LOG=log)
        start = time.time_ns()
        process = subprocess.Popen(orvo + ["play", file], env=environment,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists(log) or os.path.getsize(log) == 0:
            if time.monotonic() > deadline or process.poll() is not None:
                process.kill()
                sys.exit("the movie never showed")
            time.sleep(0.002)
        process.send_signal(signal.SIGTERM)
        process.wait()
        return (int(open(log).read()) - start) / 1e6


signal.signal(signal.SIGCHLD, signal.SIG_DFL)  # xvfb-run may leave children unwaitable
mode, rounds, file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if mode == "cpu":
    orvo = sys.argv[4:]
    orvo_cpu(orvo, file), ffmpeg_cpu(file)  # warm-up
    ours, theirs = [], []
    for _ in range(rounds):
        ours.append(orvo_cpu(orvo, file))
        theirs.append(ffmpeg_cpu(file))
    a, b = statistics.median(ours), statistics.median(theirs)
    print(f"   orvo     median {a * 1000:8.1f} ms CPU\n   ffmpeg   median {b * 1000:8.1f} ms CPU\n   orvo/ffmpeg {a / b:.2f}")
elif mode == "render":
    seconds, out, orvo = float(sys.argv[4]), sys.argv[5], sys.argv[6:]
    render_times(orvo, file, out)  # warm-up
    runs = [render_times(orvo, file, out) for _ in range(rounds)]
    wall, cpu = statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)
    print(f"   orvo     median {wall * 1000:8.1f} ms wall, {cpu * 1000:8.1f} ms CPU\n"
          f"   song/render {seconds / wall:.1f} by wall, {seconds / cpu:.1f} by CPU (goal: above 50)")
else:
    shim, orvo = sys.argv[4], sys.argv[5:]
    first_frame_ms(orvo, file, shim)  # warm-up
    times = [first_frame_ms(orvo, file, shim) for _ in range(rounds)]
    print(f"   first frame median {statistics.median(times):6.1f} ms (best {min(times):.1f}, worst {max(times):.1f})")
