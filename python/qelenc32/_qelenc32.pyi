from typing import Any, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

Format = Literal["bgr24", "rgb24", "yuy2", "uyvy", "rgb555", "rgb565", "yv12", "i420", "pal8", "pal6", "pal4"]
Frame = Union[
    npt.NDArray[np.uint8],
    npt.NDArray[np.uint16],
    Tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8], npt.NDArray[np.uint8]],
    Tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]],
]

SIZE_MULTIPLE: int
LARGEST_WIDTH: int
LARGEST_HEIGHT: int
LARGEST_RATE_KBPS: int
MAX_LEVELS: int
FINEST_QUANTISER: int
COARSEST_FIXED_QUANTISER: int
COARSEST_QUANTISER: int
OUTPUT_BUFFER_BYTES: int
MODULE_LARGEST_FRAME: int
FORMATS: Tuple[str, ...]
__version__: str

class Packet:
    """One coded frame."""

    @property
    def data(self) -> bytes: ...
    @property
    def key(self) -> bool: ...
    @property
    def levels(self) -> list[bytes]: ...
    @property
    def quantisers(self) -> list[int]: ...
    @property
    def skipped(self) -> list[bool]: ...
    @property
    def held_end(self) -> int: ...
    def __len__(self) -> int: ...

class Encoder:
    """An encoder: one context of libqelenc32 and its run."""

    def __init__(
        self,
        codec: Literal["h263", "tmsl"] = "h263",
        quantiser: int = 8,
        bitrate: Optional[int] = None,
        bitrates: Optional[Sequence[int]] = None,
        fps: float = 15.0,
        mode: Literal["normal", "key-frames-only", "changed-only"] = "normal",
        key_interval: int = 0,
        pairing: bool = False,
        preset: Literal["fast", "medium", "slow"] = "medium",
        options: str = "",
    ) -> None: ...
    def encode(self, frame: Frame, format: Format = "bgr24", key: bool = False) -> Optional[Packet]: ...
    def flush(self) -> Optional[Packet]: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def __enter__(self) -> "Encoder": ...
    def __exit__(self, *args: Any) -> bool: ...
