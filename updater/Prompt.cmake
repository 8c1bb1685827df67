# Update prompt: library morrow_prompt, the skin resource, its tests.
