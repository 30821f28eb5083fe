"""The live view's zoom and pan in a real browser: after a short flight in
the room, headless Chromium is given real mouse input (wheel, drag,
double-click) and the follow switch, and the page's own mapping from world
to canvas is read back.

Run by CTest; QUADSIM, VELTA and REPO name the binaries and the source tree."""

import json
import unittest

from view_env import QUADSIM, REPO, VELTA
from flight import Flight, private_network  # noqa: E402 (view_env puts tools/ on the path)
from viewed_flight import viewed_flight  # noqa: E402

FLIGHT_S = 5
END_TIMEOUT_S = FLIGHT_S + 30.0
# The room's bounds are 20 m across on a 900 px canvas with 24 px margins:
# drawn whole, 42.6 px to the metre. Its walls span 8.2 m, 10.2 m with a
# metre around them: fitted, it is drawn almost twice as large.
CANVAS_PX = 900
BOUNDS_SCALE = (CANVAS_PX - 48) / 20.0
FITTED_AT_LEAST = 1.9
ZOOM_STEP = 1.15
PX = 0.5

# The canvas' top left in the page, and what maps world to canvas now.
VIEW_JS = """JSON.stringify((() => {
  const v = window.quadsimView, s = v.state, box = document.getElementById("world").getBoundingClientRect();
  const f = s.frames[s.shown];
  return {left: box.left + 1, top: box.top + 1, scale: s.scale, origin: s.origin,
          vehicle: v.toPixel(f.pos[0], f.pos[1])};
})())"""


class ZoomTest(unittest.TestCase):
    def test_fitted_view_zooms_pans_and_follows(self):
        flight = Flight(QUADSIM, VELTA, REPO, "room", FLIGHT_S, sim_args=["--view", "0"])
        with viewed_flight(flight) as browser:
            self.assertTrue(browser.wait_for("window.quadsimView && quadsimView.state.ended", END_TIMEOUT_S))
            view = lambda: json.loads(browser.evaluate(VIEW_JS))  # noqa: E731
            fitted = view()
            self.assertGreater(fitted["scale"], FITTED_AT_LEAST * BOUNDS_SCALE)

            def mouse(kind, x, y, **more):
                browser.call("Input.dispatchMouseEvent",
                             dict(type=kind, x=fitted["left"] + x, y=fitted["top"] + y, **more))

            # One wheel notch towards the screen zooms in about the pointer:
            # the world point under it stays there.
            at = (300.0, 400.0)
            under = [(at[0] - fitted["origin"][0]) / fitted["scale"], (fitted["origin"][1] - at[1]) / fitted["scale"]]
            mouse("mouseWheel", *at, deltaX=0, deltaY=-100)
            zoomed = view()
            self.assertAlmostEqual(zoomed["scale"], fitted["scale"] * ZOOM_STEP, delta=1e-6)
            self.assertAlmostEqual(zoomed["origin"][0] + under[0] * zoomed["scale"], at[0], delta=PX)
            self.assertAlmostEqual(zoomed["origin"][1] - under[1] * zoomed["scale"], at[1], delta=PX)

            # A drag moves the world with the pointer.
            mouse("mousePressed", 400, 400, button="left", clickCount=1)
            mouse("mouseMoved", 430, 410, button="left")
            mouse("mouseMoved", 450, 420, button="left")
            mouse("mouseReleased", 450, 420, button="left", clickCount=1)
            dragged = view()
            self.assertAlmostEqual(dragged["origin"][0] - zoomed["origin"][0], 50, delta=PX)
            self.assertAlmostEqual(dragged["origin"][1] - zoomed["origin"][1], 20, delta=PX)
            self.assertEqual(dragged["scale"], zoomed["scale"])

            # Following puts the vehicle in the middle, zoomed as it was.
            browser.evaluate("document.getElementById('follow').click()")
            followed = json.loads(browser.wait_for(
                f"(() => {{ const v = JSON.parse({VIEW_JS}); "
                f"return Math.abs(v.vehicle[0] - {CANVAS_PX / 2}) < 1 && "
                f"Math.abs(v.vehicle[1] - {CANVAS_PX / 2}) < 1 ? JSON.stringify(v) : null; }})()", 5.0) or "null")
            self.assertIsNotNone(followed, "the followed vehicle is not in the middle")
            self.assertEqual(followed["scale"], zoomed["scale"])

            # A double-click brings the fitted view back.
            browser.evaluate("document.getElementById('follow').click()")
            mouse("mousePressed", 200, 200, button="left", clickCount=1)
            mouse("mouseReleased", 200, 200, button="left", clickCount=1)
            mouse("mousePressed", 200, 200, button="left", clickCount=2)
            mouse("mouseReleased", 200, 200, button="left", clickCount=2)
            again = view()
            self.assertAlmostEqual(again["scale"], fitted["scale"], delta=1e-6)
            self.assertAlmostEqual(again["origin"][0], fitted["origin"][0], delta=PX)
            self.assertAlmostEqual(again["origin"][1], fitted["origin"][1], delta=PX)
            errors = list(browser.console_errors)
        flight.cleanup()
        self.assertEqual(errors, [], "the page reported errors")


if __name__ == "__main__":
    private_network()
    unittest.main()
