# The extension's calls, as the package uses them.
from typing import Optional, Union

_Text = Union[str, bytes]

__version__: str
SOLUTION: int
DOCUMENT_ERROR: int
PLANNING_ERROR: int
DEADLINE_PASSED: int

def plan(document: _Text, log: int, timeout: Optional[float] = ...) -> tuple[int, str, list[str]]: ...
def explain(document: _Text, solution: Optional[_Text], title: str, log: int,
            timeout: Optional[float] = ...) -> tuple[int, str, list[str]]: ...
def timeline_svg(document: _Text, solution: Optional[_Text], title: str, log: int,
                 timeout: Optional[float] = ...) -> tuple[int, str, list[str]]: ...
def check(document: _Text, solution: Optional[_Text], ignore: list[str] = ..., errors_only: bool = ...) -> str: ...
def matrix_text(matrix: object) -> bytes: ...
def li_lim_document(file: bytes, epoch: int, couriers: Optional[int], capacities: bool,
                    in_progress: bool) -> bytes: ...
