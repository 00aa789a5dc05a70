"""python3 -m qelenc32.cluster: files coded as chunks over a Dask cluster."""

import sys

from . import FLAG_OPTIONS, VALUE_OPTIONS, ChunkError, check_host_arguments, encode

USAGE = """usage: python3 -m qelenc32.cluster [--scheduler tcp://HOST:PORT] [options] [host options] -o OUT INPUT
       python3 -m qelenc32.cluster [--scheduler tcp://HOST:PORT] [options] [host options] --output-dir DIR INPUT...

Codes each INPUT as chunks, one task per chunk on the cluster's workers (the host
with --start/--frames), and joins them in order into OUT, or into DIR/STEM.avi
for each input. INPUT must be a path that every worker can open (a shared folder).
Without --scheduler a cluster on this machine does the work.

  --scheduler ADDRESS   the Dask scheduler (tcp://HOST:PORT)
  -o, --output FILE     the output, for one INPUT
  --output-dir DIR      the outputs' folder, for several
  --container EXT       the outputs' container in DIR (default avi)
  --chunk-frames N      output frames a chunk (default: as qelenc --threads cuts them
                        for the cluster's threads: whole --keyint intervals, or as
                        long as a probe of the first frames asks)
  --frames N            code at most N output frames of each input
  --quiet               no progress lines
  -h, --help            this text

The host options are passed on to every chunk: {options}.
"""


def _int(name, text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise ValueError(f"{name} takes a number from 1, not {text!r}")
    return value


def parse(argv):
    own = {"scheduler": None, "output": None, "output_dir": None, "container": "avi", "chunk_frames": None,
           "frames": None, "quiet": False}
    values = {"--scheduler": "scheduler", "-o": "output", "--output": "output", "--output-dir": "output_dir",
              "--container": "container", "--chunk-frames": "chunk_frames", "--frames": "frames"}
    host_args, inputs = [], []
    i = 0
    while i < len(argv):
        arg = argv[i]
        name, has_value, inline = arg.partition("=") if arg.startswith("--") else (arg, False, "")
        if arg in ("-h", "--help"):
            return None
        if name in values:
            if has_value:
                value = inline
            elif i + 1 < len(argv):
                i += 1
                value = argv[i]
            else:
                raise ValueError(f"{name} takes a value")
            own[values[name]] = value
        elif arg == "--quiet":
            own["quiet"] = True
        elif name in VALUE_OPTIONS:
            host_args.append(arg)
            if not has_value:
                if i + 1 >= len(argv):
                    raise ValueError(f"{name} takes a value")
                i += 1
                host_args.append(argv[i])
        elif arg.startswith("-") and arg != "-":
            host_args.append(arg)
        else:
            inputs.append(arg)
        i += 1
    check_host_arguments(host_args)
    for name in ("chunk_frames", "frames"):
        if own[name] is not None:
            own[name] = _int("--" + name.replace("_", "-"), own[name])
    if not inputs:
        raise ValueError("no INPUT")
    if (own["output"] is None) == (own["output_dir"] is None):
        raise ValueError("name either -o OUT (one INPUT) or --output-dir DIR")
    if own["output"] is not None and len(inputs) != 1:
        raise ValueError("-o OUT takes one INPUT; use --output-dir DIR for several")
    return own, host_args, inputs


def main(argv):
    try:
        parsed = parse(argv)
    except ValueError as error:
        sys.stderr.write(f"qelenc32.cluster: {error}\n")
        return 2
    if parsed is None:
        options = ", ".join(sorted(VALUE_OPTIONS | FLAG_OPTIONS))
        sys.stdout.write(USAGE.format(options=options))
        return 0
    own, host_args, inputs = parsed
    client = None
    try:
        if own["scheduler"]:
            from distributed import Client

            client = Client(own["scheduler"], timeout="30s")
        if own["output"] is not None:
            targets, out = inputs[0], own["output"]
        else:
            targets, out = inputs, own["output_dir"]
        written = encode(targets, out, client=client, chunk_frames=own["chunk_frames"], frames=own["frames"],
                         container=own["container"], progress=not own["quiet"], host_args=host_args)
    except (ChunkError, ValueError, OSError) as error:
        sys.stderr.write(f"qelenc32.cluster: {error}\n")
        return 1
    except KeyboardInterrupt:
        sys.stderr.write("qelenc32.cluster: stopped; no output written for the inputs not joined yet\n")
        return 130
    finally:
        if client is not None:
            client.close()
    if not own["quiet"]:
        for path in written:
            sys.stderr.write(f"wrote {path}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
