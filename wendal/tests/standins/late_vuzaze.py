'''testing/dbusmock/vuzaze.py answering late (late.py): its parameters, and "late_ms".'''

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from late import Serve  # noqa: E402

Serve(globals(), 'vuzaze')
