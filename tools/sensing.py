#!/usr/bin/python3
"""What a range-finder layout can see of a world before the vehicle touches
it, told from the geometry alone, before any flight.

    tools/sensing.py DIR|MANIFEST [--robot-config FILE] [--model ray|cone] [--cone-width DEG]

The vehicle flies straight from its start along its yaw, keeping that yaw.
The first obstacle its hull would touch on that line is "seen before contact"
when, at some point of the line where the hull is still SEEN_MARGIN_M or more
from it (or at the start, when it starts nearer), one of the range finders
reads it: it is the nearest surface on
that range finder's beam (ray model) or in its cone (cone model) within the
range finders' reach. A world whose first obstacle on the line is not seen
is "unseeable with this sensor": a collision there is the sensor's limit
before it is the law's.

Ranges follow quadsim's models: a ray is the pencil beam along the mount's
axis from the mount's position; a cone is every direction within half its
full width of that axis, and its reading the nearest point of any obstacle
in it. Obstacles are convex (circles, walls, boxes), so the nearest point of
one inside a cone is its closest point to the sensor when that lies in the
cone, else where one of the cone's edges first enters it."""

import argparse
import configparser
import math
import os
import shlex
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tools"))
import worlds  # noqa: E402
from flight import ToolParser, positive_number, robot_config_path  # noqa: E402

DEFAULT_ROBOT_CONFIG = robot_config_path(REPO)
RAY, CONE = "ray", "cone"
DEFAULT_CONE_WIDTH_DEG = 30.0
# quadsim's range finders read up to this far; beyond it they see nothing.
MAX_RANGE_M = 6.0
# A reading this short or shorter is no echo in quadsim's models.
MIN_RANGE_M = 0.03
# Seeing an obstacle is of use only while there is room to act on it: at
# velta's 0.2 m/s the vehicle flies about 0.09 m in its sensing-to-motion
# delay of about 0.45 s, so a sighting with less than this between the hull
# and the obstacle comes too late.
SEEN_MARGIN_M = 0.1
# Positions along the line are looked at this far apart.
SEEN_STEP_M = 0.01


class Mount:
    """A range finder's place on the vehicle: x forward, y left (m), yaw
    counter-clockwise from forward (rad)."""

    def __init__(self, x, y, yaw):
        self.x, self.y, self.yaw = x, y, yaw

    def __repr__(self):
        return f"Mount({self.x:g}, {self.y:g}, {math.degrees(self.yaw):g} deg)"


def ring(count):
    """count range finders at the centre, evenly spaced from straight ahead."""
    return [Mount(0.0, 0.0, -2 * math.pi * k / count) for k in range(count)]


def read_mounts(path):
    """The mounts of a robot configuration's range finders, in section order."""
    parser = configparser.ConfigParser(inline_comment_prefixes=(";", "#"))
    with open(path) as f:
        parser.read_file(f)
    mounts = []
    for section in parser.sections():
        if section.lower().startswith("rfinder"):
            s = parser[section]
            mounts.append(Mount(s.getfloat("mount_x", 0.0), s.getfloat("mount_y", 0.0), s.getfloat("mount_yaw", 0.0)))
    return mounts


def model_of(sim_args, scenario=None):
    """(model, cone width in degrees) that quadsim flies with these options
    and this scenario (a parsed world, its [sensors] section read)."""
    model, width = RAY, DEFAULT_CONE_WIDTH_DEG
    if scenario:
        model = scenario.get("sensors", {}).get("model", model)
        width = float(scenario.get("sensors", {}).get("cone_width_deg", width))
    args = shlex.split(sim_args) if isinstance(sim_args, str) else list(sim_args or [])
    for flag, value in zip(args, args[1:]):
        if flag == "--rfinder-model":
            model = value
        elif flag == "--cone-width":
            width = float(value)
    return model, width


# ---------------------------------------------------------------------------
# Range along a ray and within a cone.

def ray_range(ob, px, py, angle):
    """Distance from (px, py) along the ray at angle (rad, from +x) to where
    it enters the obstacle; 0 inside it; None when the ray misses it."""
    dx, dy = math.cos(angle), math.sin(angle)
    if ob["type"] == "circle":
        ox, oy = px - ob["x"], py - ob["y"]
        b = ox * dx + oy * dy
        c = ox * ox + oy * oy - ob["radius"] ** 2
        if c <= 0:
            return 0.0
        disc = b * b - c
        if disc < 0 or b > 0:
            return None
        return -b - math.sqrt(disc)
    (cx, cy), half_l, half_w, heading = worlds.oriented_box(ob)
    c, s = math.cos(heading), math.sin(heading)
    # The ray in the box's own frame, then the slabs of its two axes.
    along, across = (px - cx) * c + (py - cy) * s, -(px - cx) * s + (py - cy) * c
    d_along, d_across = dx * c + dy * s, -dx * s + dy * c
    low, high = 0.0, math.inf
    for origin, direction, half in ((along, d_along, half_l), (across, d_across, half_w)):
        if abs(direction) < 1e-12:
            if abs(origin) > half:
                return None
            continue
        t1, t2 = (-half - origin) / direction, (half - origin) / direction
        low, high = max(low, min(t1, t2)), min(high, max(t1, t2))
        if low > high:
            return None
    return low


def angle_between(a, b):
    return abs(math.atan2(math.sin(a - b), math.cos(a - b)))


def cone_range(ob, px, py, angle, half_width):
    """Distance from (px, py) to the obstacle's nearest point within the cone
    of half_width (rad) about angle; None when none of it lies in the cone."""
    qx, qy = worlds.nearest_point(ob, px, py)
    gap = math.hypot(qx - px, qy - py)
    if gap == 0.0 or angle_between(math.atan2(qy - py, qx - px), angle) <= half_width:
        return gap
    edges = [r for r in (ray_range(ob, px, py, angle - half_width), ray_range(ob, px, py, angle + half_width))
             if r is not None]
    return min(edges) if edges else None


def nearest_seen(obstacles, px, py, angle, model, half_width):
    """(index of the obstacle a range finder at (px, py) looking along angle
    reads, its range), or None when it reads nothing."""
    best = None
    for index, ob in enumerate(obstacles):
        r = ray_range(ob, px, py, angle) if model == RAY else cone_range(ob, px, py, angle, half_width)
        if r is not None and MIN_RANGE_M < r < MAX_RANGE_M and (best is None or r < best[1]):
            best = (index, r)
    return best


# ---------------------------------------------------------------------------
# Along the straight line.

def first_contact(world, reach_m, step_m=SEEN_STEP_M):
    """(index of the first obstacle the hull touches flying straight along
    the start's yaw, how far along the line), or None within reach_m."""
    x0, y0, yaw = world["start"]["x"], world["start"]["y"], world["start"]["yaw"]
    steps = int(reach_m / step_m)
    for i in range(steps + 1):
        s = i * step_m
        x, y = x0 + s * math.cos(yaw), y0 + s * math.sin(yaw)
        touched = [k for k, ob in enumerate(world["obstacles"]) if worlds.distance(ob, x, y) < worlds.HULL_RADIUS_M]
        if touched:
            return min(touched, key=lambda k: worlds.distance(world["obstacles"][k], x, y)), s
    return None


def seeability(world, mounts, model=RAY, cone_width_deg=DEFAULT_CONE_WIDTH_DEG, reach_m=None):
    """{"seeable": bool, "obstacle": name or None, "contact_m": along the line
    or None, "seen_at_m": the first sighting along the line or None}: whether
    the first obstacle the hull would touch on the straight line (within
    reach_m, default the flyable length of a 40 s flight) is seen before the
    hull comes within SEEN_MARGIN_M of it. A world whose line touches nothing
    is seeable."""
    reach_m = worlds.flyable_m(worlds.SUITE_DURATION_S) if reach_m is None else reach_m
    contact = first_contact(world, reach_m)
    if contact is None:
        return {"seeable": True, "obstacle": None, "contact_m": None, "seen_at_m": None}
    target, contact_m = contact
    ob = world["obstacles"][target]
    x0, y0, yaw = world["start"]["x"], world["start"]["y"], world["start"]["yaw"]
    half_width = math.radians(cone_width_deg) / 2
    # An obstacle nearer than the margin at the start is seen in time if it
    # is seen there: nothing earlier could be.
    margin = min(SEEN_MARGIN_M, worlds.distance(ob, x0, y0) - worlds.HULL_RADIUS_M)
    s = 0.0
    while s <= contact_m:
        x, y = x0 + s * math.cos(yaw), y0 + s * math.sin(yaw)
        if worlds.distance(ob, x, y) - worlds.HULL_RADIUS_M < margin:
            break
        for m in mounts:
            sx = x + m.x * math.cos(yaw) - m.y * math.sin(yaw)
            sy = y + m.x * math.sin(yaw) + m.y * math.cos(yaw)
            seen = nearest_seen(world["obstacles"], sx, sy, yaw + m.yaw, model, half_width)
            if seen is not None and seen[0] == target:
                return {"seeable": True, "obstacle": ob["name"], "contact_m": round(contact_m, 3),
                        "seen_at_m": round(s, 3)}
        s += SEEN_STEP_M
    return {"seeable": False, "obstacle": ob["name"], "contact_m": round(contact_m, 3), "seen_at_m": None}


def main():
    parser = ToolParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("path", help="a directory of worlds or its manifest")
    parser.add_argument("--robot-config", default=DEFAULT_ROBOT_CONFIG)
    parser.add_argument("--model", choices=(RAY, CONE), default=RAY)
    parser.add_argument("--cone-width", type=positive_number, default=DEFAULT_CONE_WIDTH_DEG)
    args = parser.parse_args()
    mounts = read_mounts(args.robot_config)
    manifest = worlds.read_manifest(args.path)
    unseen = 0
    for entry in manifest["worlds"]:
        with open(entry["path"]) as f:
            world = worlds.parse_scenario(f.read())
        found = seeability(world, mounts, args.model, args.cone_width,
                           worlds.flyable_m(manifest.get("duration_s", worlds.SUITE_DURATION_S)))
        if not found["seeable"]:
            unseen += 1
            print(f"{entry['name']}: {found['obstacle']} unseeable with this sensor (contact "
                  f"{found['contact_m']:.2f} m along the path)")
    print(f"{unseen} of {len(manifest['worlds'])} worlds unseeable with {len(mounts)} range finders, {args.model}"
          + (f" {args.cone_width:g} deg" if args.model == CONE else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
