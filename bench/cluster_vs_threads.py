#!/usr/bin/python3
"""The cluster runner over 2 local Dask workers of 4 threads each against
qelenc --threads 8: 3000 CIF frames at --preset slow, wall time of each
(the runner's includes its client's start, the chunks' transfer and the
join), in turns, N rounds; the medians compared and the outputs checked to
be equal. Target: the runner within 1.25 times the host's time plus 2 s.

Usage: PYTHONPATH=build/native/python /usr/bin/python3 bench/cluster_vs_threads.py [BUILD] [ROUNDS] [FRAMES]
"""

import os
import pathlib
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def timed(command, env=None):
    start = time.perf_counter()
    subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/native").resolve()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    frames = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
    host = str(build / "bin/qelenc")
    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        clip = folder / "clip.y4m"
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=352x288:rate=15",
                        "-frames:v", str(frames), "-pix_fmt", "yuv420p", str(clip)], check=True)
        port = free_port()
        address = f"tcp://127.0.0.1:{port}"
        processes = [subprocess.Popen([sys.executable, "/usr/bin/dask-scheduler", "--host", "127.0.0.1", "--port",
                                       str(port), "--no-dashboard"], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, start_new_session=True)]
        for name in ("w1", "w2"):
            processes.append(subprocess.Popen(
                [sys.executable, "/usr/bin/dask-worker", address, "--name", name, "--nthreads", "4", "--nworkers",
                 "1", "--host", "127.0.0.1", "--no-dashboard", "--local-directory", str(folder / name)],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
        try:
            from distributed import Client

            with Client(address, timeout="30s") as client:
                client.wait_for_workers(2, timeout=60)
            local_times, cluster_times = [], []
            for _ in range(rounds):
                local_times.append(timed([host, "-i", str(clip), "--preset", "slow", "--threads", "8", "--quiet",
                                          "-y", "-o", str(folder / "local.avi")]))
                cluster_times.append(timed([sys.executable, "-m", "qelenc32.cluster", "--scheduler", address,
                                            "--quiet", "--preset", "slow", "-o", str(folder / "cluster.avi"),
                                            str(clip)], env=env))
            same = (folder / "local.avi").read_bytes() == (folder / "cluster.avi").read_bytes()
        finally:
            for process in processes:
                os.killpg(process.pid, signal.SIGTERM)
            for process in processes:
                process.wait(timeout=30)
    a, b = statistics.median(local_times), statistics.median(cluster_times)
    print(f"{frames} CIF frames, preset slow, {rounds} rounds: qelenc --threads 8 median {a:.2f} s "
          f"({frames / a:.0f} frames/s); cluster of 2 workers x 4 threads median {b:.2f} s ({frames / b:.0f} "
          f"frames/s): {b / a:.2f}x, limit 1.25 x {a:.2f} + 2 = {1.25 * a + 2:.2f} s; outputs equal: {same}")


if __name__ == "__main__":
    main()
