"""python3 -m morrow_service COMMAND ...: the same command line as tools/morrow_config_service.py."""
import sys

from .cli import main

sys.exit(main())
