"""What a view test of this directory needs: the tools on the module path
and the binaries and source tree that CTest names (QUADSIM, VELTA, REPO; the
source tree defaults to this one)."""

import os
import sys

TREE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TREE, "tools"))

QUADSIM = os.environ.get("QUADSIM")
VELTA = os.environ.get("VELTA")
REPO = os.environ.get("REPO", TREE)
