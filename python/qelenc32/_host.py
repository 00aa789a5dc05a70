"""The command-line host that came with the package."""

import os

from . import _paths


def host_path():
    """The path of the qelenc host built or installed with this package.

    QELENC_HOST in the environment names another one.
    """
    named = os.environ.get("QELENC_HOST")
    if named:
        return named
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _paths.HOST))
