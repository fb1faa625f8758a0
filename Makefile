# Thin wrappers over the scripts, which do the real work (and install what is missing).
# NUVREL_JOBS=N (in the environment or on the make line) sets the build's parallelism.
.PHONY: test demo bench

ifdef NUVREL_JOBS
export NUVREL_JOBS
endif

test:
	scripts/test

demo:
	scripts/demo

bench:
	scripts/bench
