"""qelenc32: frames from numpy arrays coded through libqelenc32.

    import numpy as np, qelenc32
    with qelenc32.Encoder(codec="h263", quantiser=8) as encoder:
        for frame in frames:                       # (144, 176, 3) uint8, BGR
            packet = encoder.encode(frame)         # a Packet, or None
            if packet is not None:
                out.write(packet.data)

Encoder codes one stream on one context of the library; encoders on
different threads code at the same time (the GIL is released while a frame
is coded). qelenc32.cluster codes files as chunks over a Dask cluster, and
`python3 -m qelenc32 encode IN OUT [options]` runs the command-line host.
"""

from ._error import Error
from ._qelenc32 import (
    COARSEST_FIXED_QUANTISER,
    COARSEST_QUANTISER,
    FINEST_QUANTISER,
    FORMATS,
    LARGEST_HEIGHT,
    LARGEST_RATE_KBPS,
    LARGEST_WIDTH,
    MAX_LEVELS,
    MODULE_LARGEST_FRAME,
    OUTPUT_BUFFER_BYTES,
    SIZE_MULTIPLE,
    Encoder,
    Packet,
    __version__,
)
from ._host import host_path

__all__ = [
    "COARSEST_FIXED_QUANTISER",
    "COARSEST_QUANTISER",
    "FINEST_QUANTISER",
    "FORMATS",
    "LARGEST_HEIGHT",
    "LARGEST_RATE_KBPS",
    "LARGEST_WIDTH",
    "MAX_LEVELS",
    "MODULE_LARGEST_FRAME",
    "OUTPUT_BUFFER_BYTES",
    "SIZE_MULTIPLE",
    "Encoder",
    "Error",
    "Packet",
    "__version__",
    "host_path",
]
