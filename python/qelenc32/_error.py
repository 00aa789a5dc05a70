"""The exception the library's refusals raise."""


class Error(Exception):
    """A call the library refused or a frame it could not code.

    status: the library's status code (negative: -1 general, -2 format not
    recognised, -3 frame not coded, -4 too large, -5 codec options refused).
    reason: the library's own text for it ("" when it gave none).
    """

    def __init__(self, message, status, reason=""):
        super().__init__(message)
        self.status = status
        self.reason = reason
