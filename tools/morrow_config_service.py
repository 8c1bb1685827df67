#!/usr/bin/env python3
"""Configuration service for morrow_update: the command line of the morrow_service package
beside this file (commands keygen, package, serve, publish...; --help lists them)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from morrow_service.cli import main  # noqa: E402

if __name__ == "__main__":
    main()
