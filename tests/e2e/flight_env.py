"""What a flight script of this directory needs: the tools on the module path
and the binaries and source tree that CTest names (QUADSIM, VELTA, REPO)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tools"))

QUADSIM = os.environ.get("QUADSIM")
VELTA = os.environ.get("VELTA")
REPO = os.environ.get("REPO")
