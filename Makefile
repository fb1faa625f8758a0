# Thin wrappers over the scripts, which do the real work (and install what is missing).
.PHONY: test demo bench

test:
	scripts/test

demo:
	scripts/demo

bench:
	scripts/bench
