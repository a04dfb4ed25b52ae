# SPDX-License-Identifier: MIT
"""Quaver: MPEG audio (MP3) decoding for NumPy, over libquaver.so.1.

``read``, ``blocks`` and ``info`` take the arguments of python-soundfile's
functions of the same names and give the same shapes and types, so that
``quaver.read(path)`` stands in for ``soundfile.read(path)`` on MP3 files;
``Decoder`` is the counterpart of ``soundfile.SoundFile`` for reading;
``read_many`` decodes a list of files on several threads at once;
``Feeder`` decodes bytes the program pushes in as they come.
"""
from quaver._api import (SEEK_CUR, SEEK_END, SEEK_SET, Decoder, Info, Tags, blocks, info,
                         read, read_many)
from quaver._feed import Feeder
from quaver._lib import version as library_version
from quaver._source import QuaverError

__all__ = ["Decoder", "Feeder", "Info", "QuaverError", "SEEK_CUR", "SEEK_END", "SEEK_SET", "Tags", "blocks", "info",
           "library_version", "read", "read_many"]
# The package is released with the library it binds.
__version__ = library_version()
