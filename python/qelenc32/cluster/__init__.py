"""Files coded as chunks over a Dask cluster.

Each input is cut into chunks of output frames; one task per chunk runs the
qelenc host on a worker (``qelenc -i IN --start N --frames M ...``, a run of
its own that starts with a key frame) and returns the chunk file's bytes;
the client joins the chunks in order with ``qelenc join``. The output is the
one ``qelenc --threads`` writes from the same chunks.

Inputs are paths that every worker can open (a shared folder, the same path
on every machine); outputs are written by the client alone.

    from qelenc32 import cluster
    cluster.encode("clip.y4m", "clip.avi", preset="slow")               # LocalCluster
    cluster.encode(["a.y4m", "b.y4m"], "out/", client=Client("tcp://head:8786"))
"""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
from dataclasses import dataclass, field

from .._host import host_path

__all__ = ["ChunkError", "Chunk", "budget_length", "chunk_length", "probe_length", "code_chunk", "count_frames", "encode", "host_arguments",
           "plan_chunks"]

# Host options that take a value: the runner passes them on to every chunk.
VALUE_OPTIONS = {
    "-q", "--q", "--bits", "--rate", "--layout", "--fps", "--keyint", "--preset", "--codec-opts",
    "--size", "--source", "--codec", "-v",
}
# Host options without a value that every chunk takes as they are.
FLAG_OPTIONS = {"--intra-only", "--changed-only", "--pairs"}
# Host options that describe one run or one output, not a chunk's.
REFUSED_OPTIONS = {
    "-i", "--input", "-o", "--output", "--start", "--threads", "--stats", "--log", "--plot", "--preview",
    "-y", "-n", "--quiet",
}

# The keyword settings of encode() and the host options they stand for.
_SETTING_OPTIONS = {
    "codec": "--codec", "quantiser": "-q", "bits": "--bits", "fps": "--fps", "key_interval": "--keyint",
    "preset": "--preset", "options": "--codec-opts", "size": "--size", "source": "--source",
    "layout": "--layout",
}


class ChunkError(RuntimeError):
    """A chunk the host could not code: the run stops with its message."""

    def __init__(self, message, chunk=None):
        super().__init__(message)
        self.chunk = chunk


@dataclass
class Chunk:
    """One chunk of one input: output frames [start, start + frames), or from
    start to the end of the input when frames is None."""

    input: str
    index: int
    start: int
    frames: object  # int or None

    def describe(self):
        end = "the end" if self.frames is None else str(self.start + self.frames - 1)
        return f"chunk {self.index} (frames {self.start} to {end}) of {self.input}"


@dataclass
class _Job:
    input: str
    output: str
    chunks: list = field(default_factory=list)
    results: dict = field(default_factory=dict)


def host_arguments(settings):
    """The host options for encode()'s keyword settings (codec, quantiser,
    bitrate, bitrates, bits, fps, mode, key_interval, pairing, preset,
    options, size, source, layout) and host_args, a list passed on as it is."""
    args = []
    for name, option in _SETTING_OPTIONS.items():
        value = settings.get(name)
        if value is not None:
            args += [option, str(value)]
    bitrate, bitrates = settings.get("bitrate"), settings.get("bitrates")
    if bitrate is not None and bitrates is not None:
        raise ValueError("bitrate and bitrates: expected one of them, not both")
    if bitrate is not None:
        args += ["--rate", str(bitrate)]
    if bitrates is not None:
        args += ["--rate", ",".join(str(rate) for rate in bitrates)]
    mode = settings.get("mode", "normal")
    if mode == "key-frames-only":
        args.append("--intra-only")
    elif mode == "changed-only":
        args.append("--changed-only")
    elif mode not in (None, "normal"):
        raise ValueError(f"mode {mode!r}: expected 'normal', 'key-frames-only' or 'changed-only'")
    if settings.get("pairing"):
        args.append("--pairs")
    extra = list(settings.get("host_args", []))
    check_host_arguments(extra)
    return args + extra


def check_host_arguments(args):
    """Refuses the host options that a chunk cannot take. Returns args."""
    i = 0
    while i < len(args):
        name = args[i].split("=", 1)[0]
        if name in REFUSED_OPTIONS or name == "--frames":
            raise ValueError(f"{name}: the cluster runner sets it for each chunk (give the total as frames=)")
        if name in VALUE_OPTIONS and "=" not in args[i]:
            i += 1
        elif name not in VALUE_OPTIONS and name not in FLAG_OPTIONS:
            raise ValueError(f"{args[i]}: not a host option the cluster runner passes on")
        i += 1
    return args


def count_frames(path, fps=None):
    """(frames, told) for `path`: the output frames the host codes from it at
    its own rate or at `fps` (ffprobe's count of the video packets, or the
    duration at fps), and the length the container tells at that rate, which
    the host shares out over its threads (0: none told)."""
    if not os.path.exists(path):
        raise ChunkError(f"{path}: no such input on this worker (inputs must be paths every worker can open)")
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
         "stream=nb_read_packets,r_frame_rate,duration:format=duration", "-of", "json", path],
        capture_output=True, text=True)
    if probe.returncode != 0:
        raise ChunkError(f"{path}: cannot read it: {probe.stderr.strip() or 'ffprobe failed'}")
    found = json.loads(probe.stdout)
    stream = (found.get("streams") or [{}])[0]
    packets = _number(stream.get("nb_read_packets"), int) or 0
    # The stream's duration, else the container's, as the host reads them.
    duration = _number(stream.get("duration"), float) or _number(found.get("format", {}).get("duration"), float) or 0
    rate = _parse_rate(fps) if fps is not None else _parse_rate(stream.get("r_frame_rate", "0/1"))
    told = int(duration * rate + 0.5) if duration > 0 and rate > 0 else 0
    if fps is None:
        return packets, told
    return (int(duration * rate) if duration > 0 else packets), told


def _number(text, kind):
    try:
        value = kind(text)
    except (TypeError, ValueError):
        return None
    return value if math.isfinite(value) and value > 0 else None


def _parse_rate(text):
    text = str(text)
    try:
        if "/" in text:
            num, den = text.split("/", 1)
            return float(num) / float(den) if float(den) else 0.0
        return float(text)
    except ValueError:
        return 0.0


def plan_chunks(path, total, chunk_frames, open_end):
    """Chunks of chunk_frames output frames over `total` frames; with
    open_end the last one runs to the end of the input (a count that came
    short still codes every frame)."""
    if total <= 0:
        return [Chunk(path, 0, 0, None if open_end else 0)]
    count = max(1, math.ceil(total / chunk_frames))
    chunks = []
    for index in range(count):
        start = index * chunk_frames
        frames = min(chunk_frames, total - start)
        chunks.append(Chunk(path, index, start, frames))
    if open_end:
        chunks[-1].frames = None
    return chunks


# How the host cuts a run under --threads: without --keyint a chunk is long
# enough that its key frame costs at most KEY_FRAME_SHARE of its bytes, as a
# probe of the first PROBE_FRAMES frames coded as a run of their own tells,
# from SHORTEST_CHUNK to LONGEST_CHUNK frames; the frames to code (--frames,
# or the length the container tells) are shared out over the threads in
# equal shares of at most LONGEST_SHARE frames where that is longer.
KEY_FRAME_SHARE = 0.02
PROBE_FRAMES = 24
SHORTEST_CHUNK, LONGEST_CHUNK, LONGEST_SHARE = 30, 1500, 1000


def budget_length(key, delta):
    """The chunk length a probe asks for: `key` bytes of its first frame,
    `delta` the mean of the others'."""
    if not delta > 0 or key <= delta:
        return SHORTEST_CHUNK
    length = math.ceil((key - delta) / (KEY_FRAME_SHARE * delta))
    return LONGEST_CHUNK if length >= LONGEST_CHUNK else max(SHORTEST_CHUNK, length)


def chunk_length(keyint, frames, threads, least):
    """The frames a chunk holds, as qelenc --threads cuts them: with keyint
    whole intervals (the chunks begin where key frames fall anyway),
    otherwise at least `least`; `frames` (None or 0: not known) shared out
    over `threads` in equal shares of at most LONGEST_SHARE frames, where
    that gives longer chunks."""
    length = 0
    if frames and frames > 0:
        share = -(-frames // threads)
        waves = -(-share // LONGEST_SHARE)
        length = -(-frames // (threads * waves))
    if keyint > 0:
        return max(1, -(-length // keyint)) * keyint
    return max(length, least, 1)


def probe_length(path, args, frames=None, host=None):
    """The least chunk length the host's probe gives for `path` under the
    host options `args`: its first frames coded as a run of their own. The
    task one worker runs before the chunks are cut."""
    host = host or host_path()
    count = PROBE_FRAMES if frames is None else min(PROBE_FRAMES, frames)
    with tempfile.TemporaryDirectory(prefix="qelenc-probe-") as folder:
        log = os.path.join(folder, "probe.csv")
        command = [host, "--quiet", "-v", "error", "-y", "--threads", "1", "-i", path, "--frames", str(count)]
        command += list(args) + ["--log", log, "-o", os.path.join(folder, "probe.avi")]
        run = subprocess.run(command, capture_output=True, text=True)
        if run.returncode != 0:
            raise ChunkError(f"the probe of {path}: {_host_message(run)}")
        with open(log) as f:
            rows = f.read().splitlines()
    column = rows[0].split(",").index("bytes")
    sizes = [int(row.split(",")[column]) for row in rows[1:] if row]
    if len(sizes) < 2:
        return SHORTEST_CHUNK
    return budget_length(sizes[0], sum(sizes[1:]) / (len(sizes) - 1))


def _option(args, name):
    """The value the host takes for option `name` from args (the last one
    named wins), or None."""
    value = None
    for i, arg in enumerate(args):
        if arg == name and i + 1 < len(args):
            value = args[i + 1]
        elif arg.startswith(name + "="):
            value = arg.split("=", 1)[1]
    return value


def code_chunk(chunk, args, host=None):
    """Runs the host for one chunk on this machine and returns (the chunk
    file's bytes, the chunk). The task each worker runs."""
    host = host or host_path()
    with tempfile.TemporaryDirectory(prefix="qelenc-chunk-") as folder:
        out = os.path.join(folder, f"chunk{chunk.index}.avi")
        # One run for the chunk: the host would otherwise cut it again.
        command = [host, "--quiet", "-v", "error", "-y", "--threads", "1", "-i", chunk.input, "--start",
                   str(chunk.start)]
        if chunk.frames is not None:
            command += ["--frames", str(chunk.frames)]
        command += list(args) + ["-o", out]
        run = subprocess.run(command, capture_output=True, text=True)
        if run.returncode != 0:
            raise ChunkError(f"{chunk.describe()}: {_host_message(run)}", chunk)
        with open(out, "rb") as f:
            return f.read(), chunk


def _host_message(run):
    """The host's own message: its first line that names it, else its last."""
    lines = [line.strip() for line in (run.stderr or "").splitlines() if line.strip()]
    named = [line for line in lines if line.startswith("qelenc:")]
    if named:
        return named[0][len("qelenc:"):].strip()
    return lines[-1] if lines else f"the host ended with exit status {run.returncode}"


def chunk_frame_count(data):
    """The video frames in an AVI chunk file's bytes (its main header's
    total frames)."""
    # RIFF....AVI LIST....hdrlavih<size><avih>: dwTotalFrames at 16 in avih.
    at = data.find(b"avih", 0, 4096)
    if at < 0:
        return 0
    return int.from_bytes(data[at + 8 + 16:at + 8 + 20], "little")


class _Progress:
    def __init__(self, total_chunks, stream, enabled):
        self.total = total_chunks
        self.done = 0
        self.frames = 0
        self.began = time.monotonic()
        self.stream = stream
        self.enabled = enabled
        self.tty = enabled and hasattr(stream, "isatty") and stream.isatty()

    def add(self, frames):
        self.done += 1
        self.frames += frames
        if not self.enabled:
            return
        elapsed = max(time.monotonic() - self.began, 1e-6)
        line = f"chunks {self.done}/{self.total}  frames {self.frames}  {self.frames / elapsed:.1f} frames/s"
        self.stream.write(("\r" + line) if self.tty else line + "\n")
        self.stream.flush()

    def end(self):
        if self.tty:
            self.stream.write("\n")
            self.stream.flush()


def _output_name(path, output_dir, container):
    stem = os.path.splitext(os.path.basename(path))[0]
    return os.path.join(output_dir, stem + (container if container.startswith(".") else "." + container))


def _join(host, chunk_files, output):
    """Joins the chunk files in order into a temporary file beside output,
    then renames it over output: no partial output under its name."""
    folder = os.path.dirname(os.path.abspath(output))
    base, extension = os.path.splitext(os.path.basename(output))
    partial = os.path.join(folder, f".{base}.partial-{uuid.uuid4().hex[:8]}{extension}")
    try:
        if len(chunk_files) == 1:
            shutil.copyfile(chunk_files[0], partial)
        else:
            command = [host, "join", "-y"] + list(chunk_files) + ["-o", partial]
            run = subprocess.run(command, capture_output=True, text=True)
            if run.returncode != 0:
                raise ChunkError(f"joining the chunks of {output}: {_host_message(run)}")
        os.replace(partial, output)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def _local_client():
    import logging

    from distributed import Client, LocalCluster

    # The workers live in this process: a failed chunk is told once, by the run.
    logging.getLogger("distributed.worker").setLevel(logging.CRITICAL)
    # Each task spends its time in a host process: threads are enough.
    threads = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    cluster = LocalCluster(n_workers=1, threads_per_worker=threads, processes=False, dashboard_address=None)
    return Client(cluster), cluster


def _slots(client):
    try:
        return max(1, sum(client.nthreads().values()))
    except Exception:  # a scheduler that does not say: one slot
        return 1


def encode(inputs, out, client=None, *, chunk_frames=None, frames=None, container="avi", progress=True,
           stream=None, host=None, **settings):
    """Codes inputs as chunks over a Dask cluster and returns the outputs' paths.

    inputs: one path (out is then the output file) or a list of paths (out is
    then a folder; each output is named after its input's stem, with the
    extension `container`). client: a distributed.Client; None starts a
    LocalCluster on this machine for the call. chunk_frames: output frames a
    chunk (default: as qelenc --threads cuts them for as many threads as the
    cluster has: whole --keyint intervals, or as long as a probe of the first
    frames asks, so that a chunk's key frame costs at most 2 % of its bytes).
    frames: code at most this many
    output frames of each input. The other settings are host_arguments()'s.

    A chunk that fails stops the run: ChunkError with that chunk's message,
    nothing written under its output's name (the outputs of inputs whose
    chunks were all in before it are whole, and stay). A worker lost during the run
    costs only its tasks, which the scheduler runs again elsewhere.
    """
    stream = sys.stderr if stream is None else stream
    args = host_arguments(settings)
    single = isinstance(inputs, (str, os.PathLike))
    paths = [os.fspath(inputs)] if single else [os.fspath(p) for p in inputs]
    if not paths:
        raise ValueError("no inputs")
    if single:
        outputs = [os.fspath(out)]
    else:
        os.makedirs(out, exist_ok=True)
        outputs = [_output_name(p, os.fspath(out), container) for p in paths]
        if len(set(outputs)) != len(outputs):
            raise ValueError("two inputs share a stem, so their outputs would share a name")

    own = None
    if client is None:
        client, own = _local_client()
    try:
        return _run(client, paths, outputs, args, chunk_frames, frames, progress, stream, host or host_path())
    finally:
        if own is not None:
            client.close()
            own.close()


def _gather(client, futures, what):
    try:
        return client.gather(futures)
    except ChunkError:
        raise
    except Exception as error:
        raise ChunkError(f"{what}: {error}") from error


def _run(client, paths, outputs, args, chunk_frames, frames, progress, stream, host):
    from distributed import as_completed

    slots = _slots(client)
    # Counted where the chunks are read: the client need not see the inputs.
    fps = _option(args, "--fps")
    counting = [client.submit(count_frames, path, fps, pure=False) for path in paths]
    keyint = int(_option(args, "--keyint") or 0)
    probing = []
    if not chunk_frames and keyint == 0:
        probing = [client.submit(probe_length, path, args, frames, pure=False) for path in paths]
    counts = _gather(client, counting, "counting the frames")
    leasts = _gather(client, probing, "probing the chunk length") if probing else [1] * len(paths)
    jobs = []
    for path, output, (counted, told), least in zip(paths, outputs, counts, leasts):
        total = counted if frames is None else min(frames, counted) if counted > 0 else frames
        # The host shares out --frames, or the length the container tells.
        shared = frames if frames is not None else told
        size = chunk_frames if chunk_frames else chunk_length(keyint, shared, slots, least)
        job = _Job(path, output, plan_chunks(path, total, size, open_end=frames is None))
        jobs.append(job)

    # The chunks of every input at once, the first chunks first.
    futures = {}
    run_id = uuid.uuid4().hex[:8]
    for job_index, job in enumerate(jobs):
        for chunk in job.chunks:
            key = f"qelenc-chunk-{run_id}-{job_index}-{chunk.index}"
            future = client.submit(code_chunk, chunk, args, None, key=key, pure=False, retries=0)
            futures[future] = (job, chunk)
    meter = _Progress(len(futures), stream, progress)
    # Each chunk goes to a file beside its output as it arrives; an input's
    # chunks are joined as soon as all of them are in.
    folders = {}
    try:
        for job in jobs:
            folders[job.output] = tempfile.mkdtemp(prefix=".qelenc-chunks-",
                                                   dir=os.path.dirname(os.path.abspath(job.output)))
        for future in as_completed(list(futures)):
            job, chunk = futures[future]
            if future.status == "error":
                error = future.exception()
                message = str(error) if isinstance(error, ChunkError) else f"{chunk.describe()}: {error}"
                raise ChunkError(message, chunk)
            data, _ = future.result()
            name = os.path.join(folders[job.output], f"chunk{chunk.index:05d}.avi")
            with open(name, "wb") as f:
                f.write(data)
            job.results[chunk.index] = name
            meter.add(chunk_frame_count(data))
            del data
            if len(job.results) == len(job.chunks):
                _join(host, [job.results[c.index] for c in job.chunks], job.output)
                shutil.rmtree(folders.pop(job.output), ignore_errors=True)
    except BaseException:
        client.cancel(list(futures))
        raise
    finally:
        meter.end()
        for folder in folders.values():
            shutil.rmtree(folder, ignore_errors=True)
    return [job.output for job in jobs]
