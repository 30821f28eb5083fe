"""velta's own map in the live view, in a real browser: velta serves its map
and sector picture ([view] port), quadsim's page is opened with
?velta=HOST:PORT, and headless Chromium shows the map changing while the
vehicle flies and, at the end, the very map velta wrote to its file.

Run by CTest; QUADSIM, VELTA and REPO name the binaries and the source tree.
KEEP_SCREENSHOTS=DIR keeps the screenshots there."""

import json
import os
import time
import unittest

from view_env import QUADSIM, REPO, VELTA
from browser import read_png  # noqa: E402 (view_env puts tools/ on the path)
from flight import MAP_FILE, Flight, plain, private_network  # noqa: E402
from pgm import read_pgm  # noqa: E402
from viewed_flight import START_TIMEOUT_S, viewed_flight  # noqa: E402

FLIGHT_S = 18
# Any port of the flight's own network namespace (or of the machine's
# loopback): velta's map server.
MAP_PORT = 8765
END_TIMEOUT_S = FLIGHT_S + 40.0
# A map comes every second; the vehicle moves 0.2 m in that time.
MAPS_BEFORE_FIRST_SHOT = 2
SHOT_GAP_S = 3.0
# Two shots of a growing map differ in far more pixels than this.
MIN_CHANGED_PIXELS = 200
CHANGE_THRESHOLD = 40
RULES = ("none", "blind", "hold", "pid", "repulsion", "slowdown")
FNV_OFFSET = 0x811C9DC5
FNV_PRIME = 0x01000193

LAYER_JS = "JSON.stringify((() => { const l = window.veltaMap.layer; return {version: l.version, maps: l.maps, " \
           "checksum: l.checksum, size: l.sizePx, picture: l.picture, errors: l.errors}; })())"


def fnv1a(data):
    h = FNV_OFFSET
    for b in data:
        h = ((h ^ b) * FNV_PRIME) & 0xFFFFFFFF
    return h


class MapViewTest(unittest.TestCase):
    def test_page_draws_veltas_map_as_it_grows_and_ends_with_the_map_file(self):
        flight = Flight(QUADSIM, VELTA, REPO, "wall", FLIGHT_S, sim_args=["--view", "0"],
                        main_config=f"[view]\nport = {MAP_PORT}\n")
        with viewed_flight(flight, f"?velta=127.0.0.1:{MAP_PORT}") as browser:
            self.assertTrue(browser.wait_for(f"window.veltaMap && veltaMap.layer.maps >= {MAPS_BEFORE_FIRST_SHOT}",
                                             START_TIMEOUT_S), "the page drew no map of velta's")
            box = json.loads(browser.evaluate(
                "JSON.stringify((() => { const b = document.getElementById('world').getBoundingClientRect(); "
                "return [b.left, b.top, b.right, b.bottom]; })())"))
            first, first_layer = browser.screenshot(), json.loads(browser.evaluate(LAYER_JS))
            time.sleep(SHOT_GAP_S)
            second, second_layer = browser.screenshot(), json.loads(browser.evaluate(LAYER_JS))
            # The switch: beside the truth, the map gets a canvas of its own.
            beside = browser.evaluate(
                "(() => { const b = document.querySelector('input[value=beside]'); b.click(); "
                "return !document.getElementById('velta-map').hidden && veltaMap.layer.mode === 'beside'; })()")
            beside_shot = browser.screenshot()
            browser.evaluate("document.querySelector('input[value=over]').click()")
            # velta serves its final map until the page has it, then ends.
            self.assertTrue(browser.wait_for("quadsimView.state.ended", END_TIMEOUT_S), "the run never ended")
            flight.wait()
            browser.wait_for("!veltaMap.layer.fetching", START_TIMEOUT_S)
            final_layer = json.loads(browser.evaluate(LAYER_JS))
            errors = [e for e in browser.console_errors if "net::ERR_CONNECTION_REFUSED" not in e]
        keep = os.environ.get("KEEP_SCREENSHOTS")
        if keep:
            for name, data in (("map_first.png", first), ("map_second.png", second), ("map_beside.png", beside_shot)):
                with open(os.path.join(keep, name), "wb") as f:
                    f.write(data)
        print(f"map view: {final_layer['maps']} maps drawn, versions {first_layer['version']}, "
              f"{second_layer['version']}, {final_layer['version']}")
        self.assertEqual(flight.velta_status, 0, flight.describe())
        self.assertIn(f"[VIEW] Map served on http://127.0.0.1:{MAP_PORT}/map", plain(flight.stdout))
        self.assertEqual(errors, [], "the page reported errors")
        self.assertTrue(beside, "the switch does not put the map beside the truth")

        # The map changed on the page while the vehicle flew.
        self.assertGreater(second_layer["version"], first_layer["version"])
        self.assertNotEqual(second_layer["checksum"], first_layer["checksum"])
        box = tuple(round(v) for v in box)
        a, b = read_png(first).crop(box), read_png(second).crop(box)
        changed = sum(1 for pa, pb in zip(a.getdata(), b.getdata())
                      if sum(abs(x - y) for x, y in zip(pa, pb)) > CHANGE_THRESHOLD)
        print(f"map view: {changed} pixels of the world changed between the shots")
        self.assertGreater(changed, MIN_CHANGED_PIXELS, "the map picture did not change as the vehicle flew")

        # The sector picture: twelve sectors, each with its band and rule;
        # the wall ahead comes nearer, and the law slows the vehicle for it.
        picture, earlier = final_layer["picture"], first_layer["picture"]
        print(f"map view: sector 0 at {earlier['sectors'][0]} then {picture['sectors'][0]}")
        self.assertEqual(len(picture["sectors"]), 12)
        self.assertTrue(all(s["band"] in ("critical", "near", "free") for s in picture["sectors"]))
        self.assertTrue(all(s["rule"] in RULES for s in picture["sectors"]))
        self.assertLess(picture["sectors"][0]["distance"], earlier["sectors"][0]["distance"] - 0.5)
        self.assertIn(picture["sectors"][0]["rule"], ("slowdown", "pid"), "nothing slowed the vehicle for the wall")

        # The last map drawn is the map file, grey level for grey level.
        grey = read_pgm(flight.path(MAP_FILE))
        self.assertEqual(final_layer["size"], grey.shape[0])
        self.assertEqual(final_layer["checksum"], fnv1a(grey.tobytes()), "the page's last map is not the map file")


if __name__ == "__main__":
    private_network()
    unittest.main()
