"""qelenc32.cluster against a real Dask scheduler and two workers on
127.0.0.1: the output equals the host's own --threads output from the same
chunks, also when a worker is killed during the run."""

import os
import re
import signal
import socket
import subprocess
import sys
import time

import pytest

distributed = pytest.importorskip("distributed")

from conftest import moving_yuv, write_y4m  # noqa: E402
from qelenc32 import cluster  # noqa: E402

# 120 CIF frames in 10-frame chunks (whole --keyint intervals): twelve tasks.
SETTINGS = ["--keyint", "10", "--preset", "slow"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def dask_command(name):
    # Debian's entry points; the module form where they are missing.
    path = f"/usr/bin/dask-{name}"
    if os.path.exists(path):
        return [sys.executable, path]
    return [sys.executable, "-m", f"distributed.cli.dask_{name}"]


class DaskProcesses:
    def __init__(self, build, folder):
        self.port = free_port()
        self.address = f"tcp://127.0.0.1:{self.port}"
        self.env = dict(os.environ, PYTHONPATH=f"{build / 'python'}")
        self.processes = {}
        self.start("scheduler", dask_command("scheduler") + [
            "--host", "127.0.0.1", "--port", str(self.port), "--no-dashboard"], folder)
        for name in ("wA", "wB"):
            self.start(name, dask_command("worker") + [
                self.address, "--name", name, "--nthreads", "2", "--nworkers", "1", "--host", "127.0.0.1",
                "--no-dashboard", "--local-directory", str(folder / name)], folder)
        self.client = distributed.Client(self.address, timeout="30s")
        self.client.wait_for_workers(2, timeout=60)

    def start(self, name, command, folder):
        log = open(folder / f"{name}.log", "wb")
        # A session of its own: the worker's nanny and process die together.
        self.processes[name] = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=self.env,
                                                start_new_session=True)

    def address_of(self, name):
        return next(a for a, w in self.client.scheduler_info()["workers"].items() if w["name"] == name)

    def kill(self, name):
        os.killpg(self.processes[name].pid, signal.SIGKILL)
        self.processes[name].wait(timeout=30)

    def stop(self):
        self.client.close()
        for process in reversed(list(self.processes.values())):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        deadline = time.monotonic() + 20
        for process in self.processes.values():
            try:
                process.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


@pytest.fixture(scope="module")
def dask(build, tmp_path_factory):
    processes = DaskProcesses(build, tmp_path_factory.mktemp("dask"))
    yield processes
    processes.stop()


@pytest.fixture
def dask_to_kill(build, tmp_path):
    """A scheduler and workers of the test's own: one of them dies."""
    processes = DaskProcesses(build, tmp_path)
    yield processes
    processes.stop()


@pytest.fixture(scope="module")
def reference(build, clip, tmp_path_factory):
    """The host's own chunked output of the clip: 10-frame chunks on 12 threads."""
    path = tmp_path_factory.mktemp("reference") / "reference.avi"
    subprocess.run([str(build / "bin/qelenc"), "-i", str(clip), "-o", str(path), "--threads", "12", "-y",
                    "--quiet"] + SETTINGS, check=True)
    return path.read_bytes()


def decoded_frames(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                            "-of", "csv=p=0", str(path)], capture_output=True, text=True, check=True)
    return int(probe.stdout.strip())


def run_command(build, args):
    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    return subprocess.run([sys.executable, "-m", "qelenc32.cluster"] + args, capture_output=True, text=True,
                          env=env, timeout=120)


def test_the_command_codes_chunks_on_the_workers_as_the_host_does(build, dask, clip, reference, tmp_path):
    out = tmp_path / "out.avi"
    run = run_command(build, ["--scheduler", dask.address, "--chunk-frames", "10"] + SETTINGS +
                      ["-o", str(out), str(clip)])
    assert run.returncode == 0, run.stderr
    assert out.read_bytes() == reference
    assert decoded_frames(out) == 120
    assert "chunks 12/12  frames 120" in run.stderr and "frames/s" in run.stderr

    # Without --keyint a chunk's first frame is its only key frame, and the
    # chunks are as long as the probe of the first frames asks: the runner
    # cuts them where the host's --threads does.
    long_clip = tmp_path / "long.y4m"
    write_y4m(long_clip, moving_yuv(176, 144, 600), 176, 144)
    local = tmp_path / "local.avi"
    subprocess.run([str(build / "bin/qelenc"), "-i", str(long_clip), "-o", str(local), "--threads", "4", "-y",
                    "--quiet"], check=True)
    run = run_command(build, ["--scheduler", dask.address, "-o", str(out), str(long_clip)])
    assert run.returncode == 0, run.stderr
    chunks = int(run.stderr.split("chunks 1/", 1)[1].split()[0])
    assert chunks > 1 and f"chunks {chunks}/{chunks}  frames 600" in run.stderr
    assert out.read_bytes() == local.read_bytes()


def test_the_command_names_many_outputs_by_stem_in_the_container_asked_for(build, dask, clip, tmp_path):
    second = tmp_path / "second.y4m"
    second.write_bytes(clip.read_bytes())
    folder = tmp_path / "outputs"
    run = run_command(build, ["--scheduler", dask.address, "--quiet", "--container", "mkv", "--output-dir",
                              str(folder)] + SETTINGS + [str(clip), str(second)])
    assert run.returncode == 0, run.stderr
    assert sorted(p.name for p in folder.iterdir()) == ["clip.mkv", "second.mkv"]
    for name in ("clip.mkv", "second.mkv"):
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                "stream=codec_name,nb_read_frames", "-of", "csv=p=0", str(folder / name)],
                               capture_output=True, text=True, check=True)
        assert probe.stdout.strip() == "h263,120"


def test_the_output_rate_decides_the_chunks(build, dask, clip, tmp_path):
    # 120 frames at 15 frames a second are 80 at 10: eight chunks of ten.
    local = tmp_path / "local.avi"
    subprocess.run([str(build / "bin/qelenc"), "-i", str(clip), "-o", str(local), "--fps", "10", "--threads", "8",
                    "-y", "--quiet"] + SETTINGS, check=True)
    out = tmp_path / "out.avi"
    run = run_command(build, ["--scheduler", dask.address, "--chunk-frames", "10", "--fps", "10"] + SETTINGS +
                      ["-o", str(out), str(clip)])
    assert run.returncode == 0, run.stderr
    assert "chunks 8/8  frames 80" in run.stderr
    assert out.read_bytes() == local.read_bytes()
    assert decoded_frames(out) == 80


def test_a_worker_killed_mid_run_costs_only_its_tasks(dask_to_kill, clip, reference, tmp_path):
    dask = dask_to_kill
    lost = {}

    class KillOnFirstChunk:
        """The progress stream: at the first chunk done, the worker wA dies
        while it still holds chunks."""

        def write(self, text):
            if not lost and text.startswith("chunks 1/"):
                address = dask.address_of("wA")
                lost["processing"] = len(dask.client.processing()[address])
                dask.kill("wA")

        def flush(self):
            pass

    out = tmp_path / "out.avi"
    cluster.encode(str(clip), str(out), client=dask.client, chunk_frames=10, stream=KillOnFirstChunk(),
                   host_args=SETTINGS)
    assert lost["processing"] > 0
    assert len(dask.client.scheduler_info()["workers"]) == 1
    assert out.read_bytes() == reference


def test_many_inputs_are_named_by_stem_and_a_failed_chunk_leaves_no_output(dask, clip, reference, tmp_path):
    second = tmp_path / "second.y4m"
    second.write_bytes(clip.read_bytes())
    folder = tmp_path / "outputs"
    written = cluster.encode([str(clip), str(second)], str(folder), client=dask.client, progress=False,
                             host_args=SETTINGS)
    assert written == [str(folder / "clip.avi"), str(folder / "second.avi")]
    assert (folder / "clip.avi").read_bytes() == reference == (folder / "second.avi").read_bytes()

    # A rate that an H.263 stream cannot hold under --changed-only: every
    # chunk fails; the first failure stops the run.
    out = folder / "clip.avi"
    before = out.read_bytes()
    with pytest.raises(cluster.ChunkError) as caught:
        cluster.encode(str(clip), str(out), client=dask.client, progress=False,
                       host_args=SETTINGS + ["--rate", "64", "--changed-only"])
    assert "chunk" in str(caught.value) and "of " + str(clip) in str(caught.value)
    assert "H.263" in str(caught.value)
    assert out.read_bytes() == before
    assert sorted(p.name for p in folder.iterdir()) == ["clip.avi", "second.avi"]


def test_the_command_reports_a_failed_chunk_and_exits_1(build, clip, tmp_path):
    # Without --scheduler: a LocalCluster of its own.
    out = tmp_path / "out.avi"
    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    run = subprocess.run([sys.executable, "-m", "qelenc32.cluster", "--size", "360x288", "--chunk-frames", "40",
                          "-o", str(out), str(clip)], capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 1
    assert re.search(r"^qelenc32.cluster: chunk \d \(frames \d+ to (\d+|the end)\) of .*clip.y4m: .*multiple of 16",
                     run.stderr, re.M), run.stderr
    assert list(tmp_path.iterdir()) == []
