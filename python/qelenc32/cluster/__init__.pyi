from typing import Any, Iterable, Optional, Sequence, Union
import os

class ChunkError(RuntimeError):
    chunk: Optional["Chunk"]

class Chunk:
    input: str
    index: int
    start: int
    frames: Optional[int]
    def describe(self) -> str: ...

def host_arguments(settings: dict) -> list[str]: ...
def check_host_arguments(args: Sequence[str]) -> Sequence[str]: ...
def count_frames(path: str, fps: Optional[Union[str, float]] = None) -> tuple[int, int]: ...
def plan_chunks(path: str, total: int, chunk_frames: int, open_end: bool) -> list[Chunk]: ...
def code_chunk(chunk: Chunk, args: Sequence[str], host: Optional[str] = None) -> tuple[bytes, Chunk]: ...
def encode(
    inputs: Union[str, os.PathLike, Iterable[Union[str, os.PathLike]]],
    out: Union[str, os.PathLike],
    client: Any = None,
    *,
    chunk_frames: Optional[int] = None,
    frames: Optional[int] = None,
    container: str = "avi",
    progress: bool = True,
    stream: Any = None,
    host: Optional[str] = None,
    **settings: Any,
) -> list[str]: ...
def budget_length(key: float, delta: float) -> int: ...
def chunk_length(keyint: int, frames: Optional[int], threads: int, least: int) -> int: ...
def probe_length(path: str, args: Sequence[str], frames: Optional[int] = None, host: Optional[str] = None) -> int: ...
