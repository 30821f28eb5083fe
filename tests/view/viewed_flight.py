"""A flight whose live view is open in headless Chromium, for the view's
browser tests."""

import contextlib

import view_env  # noqa: F401 (puts tools/ on the path)
from browser import Chromium  # noqa: E402
from flight import view_address  # noqa: E402

START_TIMEOUT_S = 15.0


@contextlib.contextmanager
def viewed_flight(flight, query=""):
    """Starts the flight (its quadsim given --view 0) and yields a Chromium
    showing its view (the page's address followed by query); then closes the
    browser and waits for the flight."""
    flight.start()
    browser = None
    try:
        url = view_address(lambda: flight.read("quadsim.out"), START_TIMEOUT_S)
        if url is None:
            raise AssertionError("quadsim printed no view address")
        browser = Chromium()
        browser.open(url + query)
        yield browser
    finally:
        if browser:
            browser.close()
        flight.wait()
