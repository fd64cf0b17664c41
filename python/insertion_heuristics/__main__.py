"""python -m insertion_heuristics: the package's command line (see cli)."""

import sys

from .cli import main

sys.exit(main())
