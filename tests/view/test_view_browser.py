"""The live view in a real browser: headless Chromium opens quadsim's page
during a short flight of velta against the wall.

Run by CTest; QUADSIM, VELTA and REPO name the binaries and the source tree.
KEEP_SCREENSHOTS=DIR keeps the two screenshots there."""

import json
import os
import time
import unittest

from view_env import QUADSIM, REPO, VELTA
from browser import read_png  # noqa: E402 (view_env puts tools/ on the path)
from flight import Flight, private_network  # noqa: E402
from viewed_flight import START_TIMEOUT_S, viewed_flight  # noqa: E402

FLIGHT_S = 12
# The vehicle is under way (0.2 m/s) from about 1.5 s of simulated time on.
FIRST_SHOT_T_S = 3.0
SHOT_GAP_S = 1.5
END_TIMEOUT_S = FLIGHT_S + 30.0
# #344054, the obstacles' fill.
OBSTACLE_RGB = (52, 64, 84)
COLOUR_TOLERANCE = 12
# Two shots of a moving hull differ in far more pixels than this around it.
MIN_CHANGED_PIXELS = 40
CHANGE_THRESHOLD = 40
MARGIN_PX = 6

# Where things are on the screen now, in CSS pixels of the page.
PLACES_JS = """JSON.stringify((() => {
  const v = window.quadsimView, s = v.state, canvas = document.getElementById("world");
  const box = canvas.getBoundingClientRect(), k = box.width / canvas.width;
  const screen = (x, y) => { const p = v.toPixel(x, y); return [box.left + 1 + p[0] * k, box.top + 1 + p[1] * k]; };
  const f = s.frames[s.shown];
  const samples = s.scene.obstacles.map((o) => {
    if (o.circle) {
      const [x, y] = o.circle, r = o.r / 2;
      return [[x, y], [x + r, y], [x - r, y], [x, y + r], [x, y - r]].map(([a, b]) => screen(a, b));
    }
    const c = o.polygon.reduce((m, p) => [m[0] + p[0] / 4, m[1] + p[1] / 4], [0, 0]);
    return [c].concat(o.polygon.map((p) => [(c[0] + p[0]) / 2, (c[1] + p[1]) / 2])).map(([a, b]) => screen(a, b));
  });
  return {t: f.t, vehicle: screen(f.pos[0], f.pos[1]), hull: s.scene.hull * s.scale * k, obstacles: samples,
          frames: s.frames.length, fps: s.fps, ended: s.ended};
})())"""


def near(rgb, want):
    return all(abs(a - b) <= COLOUR_TOLERANCE for a, b in zip(rgb, want))


class BrowserTest(unittest.TestCase):
    def test_page_shows_the_flight_live(self):
        flight = Flight(QUADSIM, VELTA, REPO, "wall", FLIGHT_S, sim_args=["--view", "0"])
        with viewed_flight(flight) as browser:
            self.assertTrue(browser.wait_for(
                f"window.quadsimView && quadsimView.state.shown >= 0 && "
                f"quadsimView.state.frames[quadsimView.state.shown].t >= {FIRST_SHOT_T_S}", START_TIMEOUT_S),
                "the page shows no frame of the flight")
            first, first_at = browser.screenshot(), browser.evaluate(PLACES_JS)
            time.sleep(SHOT_GAP_S)
            second, second_at = browser.screenshot(), browser.evaluate(PLACES_JS)
            ended = browser.wait_for("quadsimView.state.ended", END_TIMEOUT_S)
            final = browser.evaluate(PLACES_JS)
            # The finished flight can be scrubbed back to its start.
            scrubbed = browser.evaluate(
                "(() => { const s = document.getElementById('slider'); s.value = '0'; "
                "s.dispatchEvent(new Event('input')); const v = quadsimView.state; "
                "return !document.getElementById('timeline').hidden && v.shown === 0 && "
                "v.frames.length > 1; })()")
            errors = list(browser.console_errors)
        keep = os.environ.get("KEEP_SCREENSHOTS")
        if keep:
            for name, data in (("first.png", first), ("second.png", second)):
                with open(os.path.join(keep, name), "wb") as f:
                    f.write(data)
        first_at, second_at, final = json.loads(first_at), json.loads(second_at), json.loads(final)
        print(f"view: frames {final['frames']}, page drawing at {first_at['fps']:.0f} and {second_at['fps']:.0f} fps, "
              f"vehicle at t={first_at['t']:.2f} s {first_at['vehicle']} and t={second_at['t']:.2f} s "
              f"{second_at['vehicle']}")
        self.assertEqual(errors, [], "the page reported errors")
        self.assertTrue(ended, "the page never saw the end of the run")
        self.assertTrue(scrubbed, "the slider does not take the view back to the start")
        self.assertGreater(second_at["t"], first_at["t"])
        self.assertEqual(flight.summary()["view"]["viewers"], 1)

        images = [read_png(first), read_png(second)]
        for image in images:
            for samples in first_at["obstacles"]:
                hits = sum(near(image.getpixel((round(x), round(y))), OBSTACLE_RGB) for x, y in samples)
                # Beams end on the faces and may cover a sample or two.
                self.assertGreaterEqual(2 * hits, len(samples), f"no obstacle drawn at {samples}")
        radius = first_at["hull"] + MARGIN_PX
        xs = [first_at["vehicle"][0], second_at["vehicle"][0]]
        ys = [first_at["vehicle"][1], second_at["vehicle"][1]]
        box = (int(min(xs) - radius), int(min(ys) - radius), int(max(xs) + radius), int(max(ys) + radius))
        changed = 0
        a, b = images[0].crop(box), images[1].crop(box)
        for pa, pb in zip(a.getdata(), b.getdata()):
            if sum(abs(x - y) for x, y in zip(pa, pb)) > CHANGE_THRESHOLD:
                changed += 1
        print(f"view: {changed} pixels changed around the vehicle ({box})")
        self.assertGreater(changed, MIN_CHANGED_PIXELS, "the vehicle did not move on the page")


if __name__ == "__main__":
    private_network()
    unittest.main()
