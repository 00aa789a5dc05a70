"""python3 -m qelenc32 encode IN OUT [host options]: runs the host."""

import os
import sys

from ._host import host_path

USAGE = """usage: python3 -m qelenc32 encode IN OUT [host options]
       python3 -m qelenc32 host [host arguments]

encode codes IN into OUT with the qelenc host that came with the package
({host}); the options are the host's (python3 -m qelenc32 host --help).
host hands its arguments to the host as they are.
"""


def main(argv):
    host = host_path()
    if len(argv) >= 1 and argv[0] == "host":
        command = [host] + argv[1:]
    elif len(argv) >= 3 and argv[0] == "encode":
        command = [host, "-i", argv[1], "-o", argv[2]] + argv[3:]
    else:
        sys.stderr.write(USAGE.format(host=host))
        return 2
    if not os.access(host, os.X_OK):
        sys.stderr.write(f"qelenc32: the host {host} is not there (build it, or name one in QELENC_HOST)\n")
        return 1
    sys.stdout.flush()
    os.execv(host, command)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
