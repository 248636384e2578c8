"""What the scripts that run the real app share: failing with a message, waiting for a state, and running main."""
import sys
import time


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def wait_for(predicate, seconds, what):
    """The predicate's first true value."""
    end = time.time() + seconds
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def run_main(main, root):
    """Runs a script's main; a failed check keeps its files for a look."""
    try:
        main()
    except AssertionError as e:
        fail(f"{e}  (files kept in {root})")
