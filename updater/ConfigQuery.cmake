# Configuration query: library morrow_config, its tests.
