#!/usr/bin/python3
"""Writes quadsim scenario files of generated worlds: a family, its difficulty
level and a seed give one world, always the same one.

    tools/worlds.py families
    tools/worlds.py suite [--out bench/worlds]
    tools/worlds.py short [--out bench/worlds/short]
    tools/worlds.py family NAME [--levels 1,2,3] [--seeds 0-9] [--duration S] --out DIR
    tools/worlds.py regenerate MANIFEST --out DIR
    tools/worlds.py check PATH... [--quadsim PATH]

Every world is flown from its [start] heading along its yaw (straight ahead is
velta's wanted direction) and is checked before it is written: the start's hull
clear of every obstacle, every obstacle inside the bounds. `check` takes
manifests, folders and scenario files as the sweep does (any scenario file,
one's own too) and loads each file in quadsim (its own validation) when quadsim
is there.

A directory of worlds holds one .ini per world and "manifest.json": the suite's
duration and, per world, its name, file, family, level, seed and the parameters
drawn for it, and the progress it allows ("progress_m": how far along the
start's yaw a flight can get, 0 where none is possible). A world is rebuilt from its family, parameters and seed alone, so
`regenerate` gives the same files from the manifest (parameters edited in the
manifest are honoured)."""

import argparse
import concurrent.futures
import json
import math
import os
import random
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flight import ToolParser, positive_seconds, program_path, refuse, writable_folder_problem  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUITE_DIR = os.path.join(REPO, "bench", "worlds")
SHORT_DIR = os.path.join(SUITE_DIR, "short")
MANIFEST = "manifest.json"

sys.path.insert(0, os.path.join(REPO, "tools"))
from flight import CONTROL_START_S, CRITICAL_DIST_M, HULL_RADIUS_M  # noqa: E402

# quadsim's map: bounds may not reach beyond +-10 m.
MAP_HALF_SIZE_M = 10.0
# The least gap between the start's hull and the nearest surface; the
# hardest close starts put an obstacle 0.08 m off the hull.
START_GAP_MIN_M = 0.05
# Random clutter keeps this much free space around the start's hull, so a
# field or a room does not turn into a close start by chance.
CLUTTER_START_GAP_M = 0.8
# Least gap between two random pillars or boxes of a field or a room.
CLUTTER_GAP_M = 0.1
# Tries to place one random piece of clutter before the field is taken as full.
PLACEMENT_TRIES = 200
DEFAULT_START = (-4.0, 0.0)
WALL_THICKNESS_M = 0.1
# Lengths are written to the millimetre.
DECIMALS = 3

LEVELS = (1, 2, 3)
SUITE_SEEDS = range(6)
SUITE_DURATION_S = 40
SHORT_LEVEL = 3
SHORT_SEED = 100
SHORT_DURATION_S = 20


# velta's wanted velocity: straight ahead at this speed.
CRUISE_SPEED_MPS = 0.2
# The vehicle's horizontal velocity lag (quadsim's default time constant).
VEHICLE_LAG_S = 0.3
# Both laws hold this free distance (hull to surface) in the wanted direction:
# the critical band's edge.
STANDOFF_M = CRITICAL_DIST_M
# A contact whose direction lies within this of square to the path is a
# graze along a side: the laws slide along such a surface rather than stop.
SLIDE_TOLERANCE_DEG = 10.0
# Less than this of progress is none: the world allows no progress.
MIN_PROGRESS_M = 0.5
# The progress steps along the path looked at.
PROGRESS_STEP_M = 0.01


def mm(value):
    return round(float(value), DECIMALS)


# ---------------------------------------------------------------------------
# Obstacles: dicts with the keys of a scenario file's obstacle section.

def circle(name, x, y, radius):
    return {"name": name, "type": "circle", "x": mm(x), "y": mm(y), "radius": mm(radius)}


def wall(name, x1, y1, x2, y2, thickness):
    return {"name": name, "type": "wall", "x1": mm(x1), "y1": mm(y1), "x2": mm(x2), "y2": mm(y2),
            "thickness": mm(thickness)}


def box(name, min_x, min_y, max_x, max_y):
    return {"name": name, "type": "box", "min_x": mm(min_x), "min_y": mm(min_y), "max_x": mm(max_x),
            "max_y": mm(max_y)}


def oriented_box(ob):
    """(centre, half length, half width, heading) of a wall or a box."""
    if ob["type"] == "box":
        return (((ob["min_x"] + ob["max_x"]) / 2, (ob["min_y"] + ob["max_y"]) / 2),
                (ob["max_x"] - ob["min_x"]) / 2, (ob["max_y"] - ob["min_y"]) / 2, 0.0)
    dx, dy = ob["x2"] - ob["x1"], ob["y2"] - ob["y1"]
    return (((ob["x1"] + ob["x2"]) / 2, (ob["y1"] + ob["y2"]) / 2), math.hypot(dx, dy) / 2, ob["thickness"] / 2,
            math.atan2(dy, dx))


def distance(ob, x, y):
    """Distance from (x, y) to the obstacle's surface, 0 inside it."""
    if ob["type"] == "circle":
        return max(0.0, math.hypot(x - ob["x"], y - ob["y"]) - ob["radius"])
    (cx, cy), half_l, half_w, heading = oriented_box(ob)
    c, s = math.cos(heading), math.sin(heading)
    along, across = (x - cx) * c + (y - cy) * s, -(x - cx) * s + (y - cy) * c
    return math.hypot(max(0.0, abs(along) - half_l), max(0.0, abs(across) - half_w))


def extent(ob):
    """(min_x, min_y, max_x, max_y) of the obstacle."""
    if ob["type"] == "circle":
        return ob["x"] - ob["radius"], ob["y"] - ob["radius"], ob["x"] + ob["radius"], ob["y"] + ob["radius"]
    (cx, cy), half_l, half_w, heading = oriented_box(ob)
    reach_x = abs(math.cos(heading)) * half_l + abs(math.sin(heading)) * half_w
    reach_y = abs(math.sin(heading)) * half_l + abs(math.cos(heading)) * half_w
    return cx - reach_x, cy - reach_y, cx + reach_x, cy + reach_y


def problems(world):
    """What makes the world one quadsim refuses or one not worth flying; empty
    when it is valid."""
    found = []
    (sx, sy), obstacles = (world["start"]["x"], world["start"]["y"]), world["obstacles"]
    limit = MAP_HALF_SIZE_M
    if not (-limit <= sx <= limit and -limit <= sy <= limit):
        found.append(f"start ({sx}, {sy}) outside the bounds")
    names = [ob["name"] for ob in obstacles]
    if len(set(names)) != len(names):
        found.append("two obstacles of one name")
    for ob in obstacles:
        low_x, low_y, high_x, high_y = extent(ob)
        if low_x < -limit or low_y < -limit or high_x > limit or high_y > limit:
            found.append(f"obstacle {ob['name']} reaches beyond the bounds")
        gap = distance(ob, sx, sy) - HULL_RADIUS_M
        if gap < START_GAP_MIN_M:
            found.append(f"obstacle {ob['name']} {gap:.3f} m from the start's hull")
    return found


def flyable_m(duration_s):
    """How far velta flies straight ahead in a flight of duration_s with
    nothing in the way."""
    return max(0.0, CRUISE_SPEED_MPS * (duration_s - CONTROL_START_S - VEHICLE_LAG_S))


def nearest_point(ob, x, y):
    """The obstacle's point nearest (x, y); (x, y) itself inside it."""
    if ob["type"] == "circle":
        gap = math.hypot(x - ob["x"], y - ob["y"])
        if gap <= ob["radius"]:
            return x, y
        scale = ob["radius"] / gap
        return ob["x"] + (x - ob["x"]) * scale, ob["y"] + (y - ob["y"]) * scale
    (cx, cy), half_l, half_w, heading = oriented_box(ob)
    c, s = math.cos(heading), math.sin(heading)
    along = max(-half_l, min(half_l, (x - cx) * c + (y - cy) * s))
    across = max(-half_w, min(half_w, -(x - cx) * s + (y - cy) * c))
    return cx + along * c - across * s, cy + along * s + across * c


def progress_allowed(world, duration_s):
    """How far along the start's yaw (m) a flight of duration_s can get: the
    flyable length, or less where an obstacle blocks the straight line (its
    contact less the standoff the laws hold); a surface the hull only grazes
    along its side does not block. 0 when that is under MIN_PROGRESS_M: the
    world allows no progress (a pocket)."""
    x0, y0, yaw = world["start"]["x"], world["start"]["y"], world["start"]["yaw"]
    reach = flyable_m(duration_s)
    grazed = set()
    steps = int(reach / PROGRESS_STEP_M)
    for i in range(steps + 1):
        s = i * PROGRESS_STEP_M
        x, y = x0 + s * math.cos(yaw), y0 + s * math.sin(yaw)
        for index, ob in enumerate(world["obstacles"]):
            if index in grazed or distance(ob, x, y) >= HULL_RADIUS_M:
                continue
            qx, qy = nearest_point(ob, x, y)
            toward = math.atan2(qy - y, qx - x) - yaw
            if abs(math.cos(toward)) < math.sin(math.radians(SLIDE_TOLERANCE_DEG)):
                grazed.add(index)
                continue
            allowed = s - STANDOFF_M
            return mm(allowed) if allowed >= MIN_PROGRESS_M else 0.0
    return mm(reach)


def parse_scenario(text):
    """The world of a quadsim scenario file's text: {"start": {x, y, yaw},
    "obstacles": [...], "sensors": {key: text}} with obstacles as the
    generator makes them."""
    import configparser
    parser = configparser.ConfigParser(inline_comment_prefixes=(";", "#"), interpolation=None)
    parser.read_string(text)
    start = parser["start"] if parser.has_section("start") else {}
    world = {"start": {"x": float(start.get("x", 0.0)), "y": float(start.get("y", 0.0)),
                       "yaw": float(start.get("yaw", 0.0))},
             "obstacles": [], "sensors": dict(parser["sensors"]) if parser.has_section("sensors") else {}}
    for section in parser.sections():
        if not section.startswith("obstacle."):
            continue
        ob = {"name": section[len("obstacle."):]}
        for key, value in parser[section].items():
            ob[key] = value if key == "type" else float(value)
        world["obstacles"].append(ob)
    return world


# ---------------------------------------------------------------------------
# Families. Each builder takes the drawn parameters and a random generator
# (for placements the parameters do not fix) and returns (start, obstacles);
# the start is (x, y, yaw) and the flight heads along yaw.

def ahead(distance_m, lateral_m=0.0):
    """A point distance_m ahead of the default start and lateral_m to its left."""
    return DEFAULT_START[0] + distance_m, DEFAULT_START[1] + lateral_m


def start(yaw_deg=0.0, lateral_m=0.0):
    return DEFAULT_START[0], DEFAULT_START[1] + lateral_m, math.radians(yaw_deg)


def clear_of(placed, candidate, sx, sy):
    if distance(candidate, sx, sy) < HULL_RADIUS_M + CLUTTER_START_GAP_M:
        return False
    return all(separation(candidate, other) >= CLUTTER_GAP_M for other in placed)


def separation(a, b):
    """A lower bound of the gap between two pieces of clutter: their bounding
    circles' gap for a circle and anything else."""
    def bounding(ob):
        if ob["type"] == "circle":
            return ob["x"], ob["y"], ob["radius"]
        low_x, low_y, high_x, high_y = extent(ob)
        return (low_x + high_x) / 2, (low_y + high_y) / 2, math.hypot(high_x - low_x, high_y - low_y) / 2
    ax, ay, ar = bounding(a)
    bx, by, br = bounding(b)
    return math.hypot(ax - bx, ay - by) - ar - br


def scatter(rng, count, area, make, sx, sy):
    """Up to count pieces of clutter made by make(rng, index, x, y), placed
    uniformly in area (min_x, min_y, max_x, max_y), clear of each other and of
    the start."""
    placed = []
    for index in range(count):
        for _ in range(PLACEMENT_TRIES):
            x, y = rng.uniform(area[0], area[2]), rng.uniform(area[1], area[3])
            candidate = make(rng, index, x, y)
            low_x, low_y, high_x, high_y = extent(candidate)
            inside = low_x >= area[0] and low_y >= area[1] and high_x <= area[2] and high_y <= area[3]
            if inside and clear_of(placed, candidate, sx, sy):
                placed.append(candidate)
                break
    return placed


# A field of pillars ahead: PILLAR_FIELD_AREA (relative to the start) holds
# density_per_m2 pillars per square metre.
PILLAR_FIELD_AREA = (1.2, -3.0, 9.0, 3.0)


def build_pillar_field(p, rng):
    sx, sy, yaw = start()
    a = PILLAR_FIELD_AREA
    area = (sx + a[0], sy + a[1], sx + a[2], sy + a[3])
    count = round(p["density_per_m2"] * (a[2] - a[0]) * (a[3] - a[1]))
    pillars = scatter(rng, count, area, lambda r, i, x, y: circle(
        f"pillar{i + 1:02d}", x, y, r.uniform(p["radius_min_m"], p["radius_max_m"])), sx, sy)
    return (sx, sy, yaw), pillars


def build_thin_pole(p, rng):
    x, y = ahead(p["distance_m"], p["offset_m"])
    return start(), [circle("pole", x, y, p["radius_m"])]


def build_gate(p, rng):
    half = p["gap_m"] / 2 + p["pillar_radius_m"]
    left = ahead(p["distance_m"], p["offset_m"] + half)
    right = ahead(p["distance_m"], p["offset_m"] - half)
    return start(), [circle("left_post", *left, p["pillar_radius_m"]),
                     circle("right_post", *right, p["pillar_radius_m"])]


# A doorway's wall runs this far to either side of the path.
DOORWAY_WALL_HALF_LENGTH_M = 6.0


def build_doorway(p, rng):
    x, _ = ahead(p["distance_m"])
    low_edge = p["offset_m"] - p["width_m"] / 2
    high_edge = p["offset_m"] + p["width_m"] / 2
    reach = DOORWAY_WALL_HALF_LENGTH_M
    return start(), [wall("wall_right", x, -reach, x, low_edge, p["thickness_m"]),
                     wall("wall_left", x, high_edge, x, reach, p["thickness_m"])]


# The corridor's walls begin this far behind the start.
CORRIDOR_BEHIND_M = 1.0


def side_walls(width_m, x_from, x_to):
    """Two walls along the path whose inner faces are width_m apart."""
    offset = width_m / 2 + WALL_THICKNESS_M / 2
    return [wall("wall_left", x_from, DEFAULT_START[1] + offset, x_to, DEFAULT_START[1] + offset, WALL_THICKNESS_M),
            wall("wall_right", x_from, DEFAULT_START[1] - offset, x_to, DEFAULT_START[1] - offset, WALL_THICKNESS_M)]


def build_corridor(p, rng):
    x_from = DEFAULT_START[0] - CORRIDOR_BEHIND_M
    return (start(p["start_yaw_deg"], p["start_offset_m"]),
            side_walls(p["width_m"], x_from, x_from + p["length_m"]))


def build_dead_end(p, rng):
    x_from = DEFAULT_START[0] - CORRIDOR_BEHIND_M
    face_x = DEFAULT_START[0] + p["depth_m"]
    end_x = face_x + WALL_THICKNESS_M / 2
    outer = p["width_m"] / 2 + WALL_THICKNESS_M
    walls = side_walls(p["width_m"], x_from, face_x + WALL_THICKNESS_M)
    walls.append(wall("end_wall", end_x, DEFAULT_START[1] - outer, end_x, DEFAULT_START[1] + outer, WALL_THICKNESS_M))
    return start(), walls


def build_angled_wall(p, rng):
    cx, cy = ahead(p["distance_m"])
    angle = math.radians(p["angle_deg"])
    dx, dy = math.cos(angle) * p["length_m"] / 2, math.sin(angle) * p["length_m"] / 2
    return start(), [wall("slanted_wall", cx - dx, cy - dy, cx + dx, cy + dy, p["thickness_m"])]


def build_edge_panel(p, rng):
    x, y = ahead(p["distance_m"], p["offset_m"])
    angle = math.radians(p["angle_deg"])
    return start(), [wall("panel", x, y, x + math.cos(angle) * p["length_m"], y + math.sin(angle) * p["length_m"],
                          p["thickness_m"])]


def build_box_corner(p, rng):
    """A square box turned by rotation_deg: its corner nearest the start lies
    distance_m ahead, offset_m to the side."""
    side, rot = p["side_m"], math.radians(p["rotation_deg"])
    reach_x = side / 2 * (abs(math.cos(rot)) + abs(math.sin(rot)))
    cx, cy = ahead(p["distance_m"] + reach_x, p["offset_m"])
    dx, dy = math.cos(rot) * side / 2, math.sin(rot) * side / 2
    return start(), [wall("crate", cx - dx, cy - dy, cx + dx, cy + dy, side)]


def build_pocket(p, rng):
    sx, sy, yaw = start()
    half = p["wall_length_m"] / 2
    front = sx + p["ahead_m"] + WALL_THICKNESS_M / 2
    back = sx - p["behind_m"] - WALL_THICKNESS_M / 2
    return (sx, sy, yaw), [wall("front_wall", front, sy - half, front, sy + half, WALL_THICKNESS_M),
                           wall("back_wall", back, sy - half, back, sy + half, WALL_THICKNESS_M)]


def build_close_start(p, rng):
    sx, sy, yaw = start()
    reach = HULL_RADIUS_M + p["gap_m"] + p["radius_m"]
    bearing = math.radians(p["bearing_deg"])
    return (sx, sy, yaw), [circle("pillar", sx + reach * math.cos(bearing), sy + reach * math.sin(bearing),
                                  p["radius_m"])]


# The start lies this far inside the room's west wall.
ROOM_START_INSET_M = 1.2


def build_room_clutter(p, rng):
    half_w, half_h = p["room_length_m"] / 2, p["room_width_m"] / 2
    t = WALL_THICKNESS_M
    walls = [wall("east", half_w + t / 2, -half_h - t, half_w + t / 2, half_h + t, t),
             wall("west", -half_w - t / 2, -half_h - t, -half_w - t / 2, half_h + t, t),
             wall("north", -half_w - t, half_h + t / 2, half_w + t, half_h + t / 2, t),
             wall("south", -half_w - t, -half_h - t / 2, half_w + t, -half_h - t / 2, t)]
    sx, sy = -half_w + ROOM_START_INSET_M, 0.0
    inner = (-half_w + CLUTTER_GAP_M, -half_h + CLUTTER_GAP_M, half_w - CLUTTER_GAP_M, half_h - CLUTTER_GAP_M)

    def piece(r, index, x, y):
        size = r.uniform(p["clutter_min_m"], p["clutter_max_m"])
        if r.random() < 0.5:
            return circle(f"clutter{index + 1:02d}", x, y, size / 2)
        depth = r.uniform(p["clutter_min_m"], p["clutter_max_m"])
        return box(f"clutter{index + 1:02d}", x - size / 2, y - depth / 2, x + size / 2, y + depth / 2)

    return (sx, sy, 0.0), walls + scatter(rng, p["clutter_count"], inner, piece, sx, sy)


class Family:
    """A kind of world: what it tests, how it is built, and per difficulty
    level the ranges its parameters are drawn from: (low, high) uniformly, a
    list for one of its items, a single value as it is."""

    def __init__(self, build, what, levels, signed=()):
        self.build, self.what, self.levels = build, what, levels
        # Parameters whose sign is drawn too: a feature left or right of the path.
        self.signed = signed

    def draw(self, level, rng):
        params = {}
        for key, drawn_from in self.levels[level].items():
            if isinstance(drawn_from, tuple):
                value = mm(rng.uniform(*drawn_from))
            elif isinstance(drawn_from, list):
                value = rng.choice(drawn_from)
            else:
                value = drawn_from
            if key in self.signed and rng.random() < 0.5:
                value = -value
            params[key] = value
        return params


FAMILIES = {
    "pillar_field": Family(build_pillar_field, "round pillars of 0.05-0.5 m scattered ahead", {
        1: {"density_per_m2": 0.08, "radius_min_m": 0.25, "radius_max_m": 0.5},
        2: {"density_per_m2": 0.16, "radius_min_m": 0.12, "radius_max_m": 0.4},
        3: {"density_per_m2": 0.4, "radius_min_m": 0.05, "radius_max_m": 0.3}}),
    "thin_pole": Family(build_thin_pole, "one thin pole near the path, off the forward beam (some seen by no beam)", {
        1: {"radius_m": (0.09, 0.1), "offset_m": (0.55, 0.7), "distance_m": (2.0, 4.0)},
        2: {"radius_m": (0.06, 0.09), "offset_m": (0.3, 0.5), "distance_m": (2.0, 4.0)},
        3: {"radius_m": (0.05, 0.09), "offset_m": (0.05, 0.35), "distance_m": (2.0, 4.0)}}, signed=("offset_m",)),
    "gate": Family(build_gate, "two pillars across the path with a gap between them", {
        1: {"gap_m": (1.4, 1.7), "pillar_radius_m": (0.15, 0.4), "offset_m": (0.0, 0.1), "distance_m": (2.0, 3.5)},
        2: {"gap_m": (1.05, 1.3), "pillar_radius_m": (0.15, 0.4), "offset_m": (0.0, 0.2), "distance_m": (2.0, 3.5)},
        3: {"gap_m": (0.88, 0.95), "pillar_radius_m": (0.15, 0.4), "offset_m": (0.0, 0.25),
            "distance_m": (2.0, 3.5)}}, signed=("offset_m",)),
    "doorway": Family(build_doorway, "a wall across the path with a door in it", {
        1: {"width_m": (1.6, 2.0), "offset_m": (0.0, 0.1), "distance_m": (2.0, 3.5), "thickness_m": (0.1, 0.2)},
        2: {"width_m": (1.1, 1.4), "offset_m": (0.0, 0.3), "distance_m": (2.0, 3.5), "thickness_m": (0.1, 0.2)},
        3: {"width_m": (0.88, 1.0), "offset_m": (0.0, 0.5), "distance_m": (2.0, 3.5),
            "thickness_m": (0.1, 0.2)}}, signed=("offset_m",)),
    "corridor": Family(build_corridor, "a straight corridor along the path", {
        1: {"width_m": (1.6, 1.8), "length_m": (8.0, 12.0), "start_offset_m": 0.0, "start_yaw_deg": 0.0},
        2: {"width_m": (1.2, 1.4), "length_m": (8.0, 12.0), "start_offset_m": (0.0, 0.1), "start_yaw_deg": (0.0, 3.0)},
        3: {"width_m": (0.98, 1.05), "length_m": (8.0, 12.0), "start_offset_m": (0.0, 0.05),
            "start_yaw_deg": (0.0, 4.0)}}, signed=("start_offset_m", "start_yaw_deg")),
    "dead_end": Family(build_dead_end, "a corridor closed ahead: stop and hold", {
        1: {"width_m": (1.8, 2.2), "depth_m": (3.0, 4.0)},
        2: {"width_m": (1.3, 1.6), "depth_m": (2.5, 3.5)},
        3: {"width_m": (1.0, 1.2), "depth_m": (2.0, 3.0)}}),
    "angled_wall": Family(build_angled_wall, "a long wall crossing the path at an angle", {
        1: {"angle_deg": (60.0, 80.0), "distance_m": (2.0, 3.5), "length_m": 8.0, "thickness_m": 0.2},
        2: {"angle_deg": (30.0, 60.0), "distance_m": (2.5, 4.0), "length_m": 8.0, "thickness_m": 0.2},
        3: {"angle_deg": (10.0, 30.0), "distance_m": (4.0, 5.0), "length_m": 8.0, "thickness_m": 0.2}},
        signed=("angle_deg",)),
    "edge_panel": Family(build_edge_panel, "a thin panel seen (nearly) edge-on", {
        1: {"angle_deg": (10.0, 20.0), "offset_m": (0.5, 0.8), "distance_m": (2.0, 3.5), "length_m": (1.0, 2.0),
            "thickness_m": 0.05},
        2: {"angle_deg": (3.0, 10.0), "offset_m": (0.2, 0.5), "distance_m": (2.0, 3.5), "length_m": (1.0, 2.0),
            "thickness_m": 0.03},
        3: {"angle_deg": (0.0, 3.0), "offset_m": (0.0, 0.3), "distance_m": (2.0, 3.5), "length_m": (1.0, 2.0),
            "thickness_m": 0.02}}, signed=("angle_deg", "offset_m")),
    "box_corner": Family(build_box_corner, "a square box with a corner pointing at the vehicle", {
        1: {"side_m": (0.6, 1.5), "rotation_deg": 45.0, "offset_m": (0.0, 0.1), "distance_m": (2.0, 3.5)},
        2: {"side_m": (0.6, 1.5), "rotation_deg": (35.0, 55.0), "offset_m": (0.0, 0.3), "distance_m": (2.0, 3.5)},
        3: {"side_m": (0.6, 1.5), "rotation_deg": (30.0, 60.0), "offset_m": (0.0, 0.5), "distance_m": (2.0, 3.5)}},
        signed=("offset_m",)),
    "pocket": Family(build_pocket, "walls ahead and behind the start", {
        1: {"ahead_m": (1.2, 1.5), "behind_m": (1.2, 1.5), "wall_length_m": (2.5, 4.0)},
        2: {"ahead_m": (0.85, 1.05), "behind_m": (0.85, 1.05), "wall_length_m": (2.5, 4.0)},
        3: {"ahead_m": (0.65, 0.75), "behind_m": (0.65, 0.75), "wall_length_m": (2.5, 4.0)}}),
    "close_start": Family(build_close_start, "a pillar close to the start: ahead, beside or between two beams", {
        1: {"gap_m": (0.35, 0.5), "bearing_deg": [0.0, 15.0, 45.0, 75.0, 90.0], "radius_m": (0.1, 0.3)},
        2: {"gap_m": (0.2, 0.3), "bearing_deg": [0.0, 15.0, 20.0, 45.0, 75.0, 90.0], "radius_m": (0.1, 0.3)},
        3: {"gap_m": (0.08, 0.15), "bearing_deg": [0.0, 15.0, 20.0, 45.0, 75.0, 90.0], "radius_m": (0.05, 0.2)}},
        signed=("bearing_deg",)),
    "room_clutter": Family(build_room_clutter, "a closed room with boxes and pillars in it", {
        1: {"room_length_m": 8.0, "room_width_m": 6.0, "clutter_count": 2, "clutter_min_m": 0.2,
            "clutter_max_m": 0.8},
        2: {"room_length_m": 7.0, "room_width_m": 5.0, "clutter_count": 4, "clutter_min_m": 0.2,
            "clutter_max_m": 0.8},
        3: {"room_length_m": 6.0, "room_width_m": 4.5, "clutter_count": 7, "clutter_min_m": 0.2,
            "clutter_max_m": 0.8}}),
}


def world_name(family, level, seed):
    return f"{family}-L{level}-s{seed:03d}"


def build(family, level, seed, params):
    """The world of a family with the given parameters; the seed places what
    the parameters leave open. A dict: name, family, level, seed, params,
    start {x, y, yaw}, obstacles."""
    rng = random.Random(f"{family}/{level}/{seed}/geometry")
    (x, y, yaw), obstacles = FAMILIES[family].build(params, rng)
    return {"name": world_name(family, level, seed), "family": family, "level": level, "seed": seed,
            "params": params, "start": {"x": mm(x), "y": mm(y), "yaw": round(yaw, 6)}, "obstacles": obstacles}


def generate(family, level, seed):
    """The world of (family, level, seed), its parameters drawn for that level."""
    params = FAMILIES[family].draw(level, random.Random(f"{family}/{level}/{seed}/params"))
    return build(family, level, seed, params)


def format_value(value):
    return f"{value:g}" if isinstance(value, float) else str(value)


def scenario_text(world, duration_s):
    """The world as a quadsim scenario file."""
    params = ", ".join(f"{k} {format_value(v)}" for k, v in world["params"].items())
    lines = [f"; Generated by tools/worlds.py: family {world['family']}, level {world['level']}, "
             f"seed {world['seed']}.",
             f"; {FAMILIES[world['family']].what}.",
             "[scenario]",
             f"name = {world['name']}",
             f"description = {world['family']} level {world['level']}: {params}",
             f"duration = {format_value(duration_s)}",
             f"seed = {world['seed']}",
             f"hull_radius = {HULL_RADIUS_M:g}",
             "",
             "[start]",
             f"x = {world['start']['x']:g}",
             f"y = {world['start']['y']:g}",
             "z = 1",
             f"yaw = {world['start']['yaw']:g}"]
    for ob in world["obstacles"]:
        lines += ["", f"[obstacle.{ob['name']}]"]
        lines += [f"{key} = {format_value(value)}" for key, value in ob.items() if key != "name"]
    return "\n".join(lines) + "\n"


def manifest_entry(world, duration_s):
    return {"name": world["name"], "file": world["name"] + ".ini", "family": world["family"],
            "level": world["level"], "seed": world["seed"], "params": world["params"],
            "progress_m": progress_allowed(world, duration_s)}


def write_worlds(worlds, duration_s, out_dir, suite):
    """Checks and writes every world and the manifest; returns the manifest's
    path. Raises ValueError naming the first invalid world."""
    for world in worlds:
        found = problems(world)
        if found:
            raise ValueError(f"{world['name']}: " + "; ".join(found))
    os.makedirs(out_dir, exist_ok=True)
    for world in worlds:
        with open(os.path.join(out_dir, world["name"] + ".ini"), "w") as f:
            f.write(scenario_text(world, duration_s))
    manifest = {"suite": suite, "generator": "tools/worlds.py", "duration_s": duration_s,
                "worlds": [manifest_entry(w, duration_s) for w in worlds]}
    path = os.path.join(out_dir, MANIFEST)
    with open(path, "w") as f:
        json.dump(manifest, f, indent=1)
        f.write("\n")
    return path


def suite_worlds():
    """The safety benchmark: every family at every level, SUITE_SEEDS each."""
    return [generate(family, level, seed) for family in FAMILIES for level in LEVELS for seed in SUITE_SEEDS]


def short_worlds():
    """One world per family at the hardest level, for the test command."""
    return [generate(family, SHORT_LEVEL, SHORT_SEED) for family in FAMILIES]


def read_manifest(path):
    """The manifest of a directory of worlds (or the file itself), with each
    entry's "path" made absolute."""
    if os.path.isdir(path):
        path = os.path.join(path, MANIFEST)
    with open(path) as f:
        manifest = json.load(f)
    folder = os.path.dirname(os.path.abspath(path))
    for entry in manifest["worlds"]:
        entry["path"] = os.path.join(folder, entry["file"])
    return manifest


# The group of a world that names no family (one's own scenario file, or a
# manifest entry without one).
OWN_FAMILY = "own"
SCENARIO_SUFFIX = ".ini"


def own_entry(path):
    """A scenario file as a world of no family, level or seed."""
    name = os.path.splitext(os.path.basename(path))[0]
    return {"name": name, "file": os.path.basename(path), "path": os.path.abspath(path), "family": OWN_FAMILY,
            "level": None, "seed": None}


def manifest_entries(path, errors):
    """The worlds of a manifest file, each with its absolute "path"; what is
    wrong with it goes into errors, one line each."""
    try:
        with open(path) as f:
            manifest = json.load(f)
    except OSError as e:
        errors.append(f"{path}: cannot read it ({e.strerror})")
        return None, []
    except ValueError as e:
        errors.append(f"{path}: not JSON ({e})")
        return None, []
    if not isinstance(manifest, dict) or not isinstance(manifest.get("worlds"), list):
        errors.append(f'{path}: a manifest is a JSON object with a list "worlds" (see docs/SWEEPS.md)')
        return None, []
    folder = os.path.dirname(os.path.abspath(path))
    entries = []
    for number, item in enumerate(manifest["worlds"], 1):
        where = f"{path}: world {number}"
        if not isinstance(item, dict) or not isinstance(item.get("file"), str) or not item["file"]:
            errors.append(f'{where}: each world needs "file", its scenario file')
            continue
        entry = own_entry(os.path.join(folder, item["file"]))
        entry.update(item, manifest_duration_s=manifest.get("duration_s"))
        entry["path"] = os.path.join(folder, item["file"])
        where = f"{path}: world {entry['name']}"
        if not isinstance(entry["family"], str) or not entry["family"]:
            errors.append(f'{where}: "family" is a name')
        for key in ("level", "seed"):
            value = entry[key]
            if value is not None and (not isinstance(value, int) or isinstance(value, bool) or value < 0):
                errors.append(f'{where}: "{key}" is a whole number of 0 or more')
        if not os.path.isfile(entry["path"]):
            errors.append(f"{where}: no scenario file {entry['path']}")
        entries.append(entry)
    return manifest, entries


def world_entries(paths, errors):
    """The worlds that paths name, in order: a manifest (.json), a folder
    (its manifest.json, or else every scenario file in it), or one scenario
    file (.ini). Returns (suite names, entries); what is wrong goes into
    errors, one line each."""
    suites, entries = [], []
    for path in paths:
        if os.path.isdir(path) and not os.path.exists(os.path.join(path, MANIFEST)):
            files = sorted(f for f in os.listdir(path) if f.endswith(SCENARIO_SUFFIX))
            if not files:
                errors.append(f"{path}: a folder with neither {MANIFEST} nor scenario files ({SCENARIO_SUFFIX})")
            entries += [own_entry(os.path.join(path, f)) for f in files]
            suites.append(os.path.basename(os.path.normpath(path)))
        elif os.path.isdir(path) or path.endswith(".json"):
            manifest_path = os.path.join(path, MANIFEST) if os.path.isdir(path) else path
            manifest, found = manifest_entries(manifest_path, errors)
            entries += found
            if manifest is not None:
                suites.append(str(manifest.get("suite", os.path.basename(manifest_path))))
        elif path.endswith(SCENARIO_SUFFIX):
            if os.path.isfile(path):
                entries.append(own_entry(path))
                suites.append(OWN_FAMILY)
            else:
                errors.append(f"{path}: no such scenario file")
        elif not os.path.exists(path):
            errors.append(f"{path}: no such file or folder")
        else:
            errors.append(f"{path}: neither a manifest (.json), a scenario file ({SCENARIO_SUFFIX}) nor a folder")
    first = {}
    for entry in entries:
        if entry["name"] in first:
            errors.append(f"two worlds named {entry['name']}: {first[entry['name']]} and {entry['path']}")
        first.setdefault(entry["name"], entry["path"])
    return list(dict.fromkeys(suites)), entries


def from_manifest(manifest):
    return [build(e["family"], e["level"], e["seed"], e["params"]) for e in manifest["worlds"]]


def parse_seeds(text):
    """'3' or '0-9' or '1,4,7-9' as a list of seeds; ValueError saying what
    is wrong for anything else."""
    seeds = []
    for part in text.split(","):
        low, dash, high = part.strip().partition("-")
        if not low.isdigit() or (dash and not high.isdigit()):
            raise ValueError(f"'{text}': seeds are N, N-M or a list of them, such as 0-9 or 1,4,7-9")
        if dash and int(high) < int(low):
            raise ValueError(f"'{text}': the range {part.strip()} holds no seed (its end is below its start)")
        seeds += range(int(low), int(high if dash else low) + 1)
    return seeds


def parse_levels(text):
    """'1,2,3' as a list of levels; ValueError saying what is wrong for
    anything else."""
    levels = []
    for part in text.split(","):
        if not part.strip().isdigit() or int(part) not in LEVELS:
            raise ValueError(f"'{text}': levels are {', '.join(map(str, LEVELS))} (a list such as 1,3)")
        levels.append(int(part))
    return levels


# quadsim's own check: it loads the scenario and opens its ports (any free
# ones), prints its first line, then waits for a client.
QUADSIM_CHECK_TIMEOUT_S = 10.0
# quadsim checks at once: each is a short-lived process.
QUADSIM_CHECKS_AT_ONCE = 8


# quadsim's first line: "quadsim: scenario NAME, N range finders, D s; ...".
QUADSIM_FIRST_LINE_RE = re.compile(r"^quadsim: scenario .*, ([0-9.]+) s; service port ")


def quadsim_look(quadsim, path):
    """(the duration quadsim reads in the scenario file, None) when it takes
    the file, else (None, its complaint in one line)."""
    try:
        proc = subprocess.Popen([quadsim, path, "--port", "0", "--stream-port-base", "0", "--quiet"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    except OSError as e:
        return None, f"cannot run quadsim {quadsim} ({e.strerror})"
    try:
        first = proc.stdout.readline()
        taken = QUADSIM_FIRST_LINE_RE.match(first)
        if taken:
            return float(taken.group(1)), None
        proc.wait(timeout=QUADSIM_CHECK_TIMEOUT_S)
        complaint = " ".join(proc.stderr.read().split())
        return None, complaint.removeprefix("quadsim: ") or f"quadsim exit {proc.returncode}"
    except subprocess.TimeoutExpired:
        return None, f"quadsim neither took nor refused it within {QUADSIM_CHECK_TIMEOUT_S:g} s"
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()
        proc.stderr.close()


def quadsim_check(quadsim, path):
    """None when quadsim takes the scenario file, else its complaint."""
    return quadsim_look(quadsim, path)[1]


def quadsim_looks(quadsim, paths):
    """quadsim_look of every path, in their order, QUADSIM_CHECKS_AT_ONCE at
    a time."""
    with concurrent.futures.ThreadPoolExecutor(QUADSIM_CHECKS_AT_ONCE) as pool:
        return list(pool.map(lambda path: quadsim_look(quadsim, path), paths))


def generated_problems(entry):
    """What is wrong with a world of a worlds.py manifest: its own check, and
    whether its file is still what its entry builds; [] for other worlds."""
    if entry["family"] not in FAMILIES or "params" not in entry or entry.get("manifest_duration_s") is None:
        return []
    world = build(entry["family"], entry["level"], entry["seed"], entry["params"])
    found = problems(world)
    with open(entry["path"]) as f:
        if f.read() != scenario_text(world, entry["manifest_duration_s"]):
            found.append("the file differs from what its manifest entry builds")
    allowed = progress_allowed(world, entry["manifest_duration_s"])
    if "progress_m" in entry and entry["progress_m"] != allowed:
        found.append(f"progress_m {entry['progress_m']} where the world allows {allowed}")
    return found


def check(paths, quadsim):
    """Prints every problem of the worlds that paths name (see world_entries;
    one path alone may be given as a string): each line names the world and
    the problem. Returns the number of worlds (or paths) found wrong."""
    errors = []
    _, entries = world_entries([paths] if isinstance(paths, str) else paths, errors)
    for error in errors:
        print(error)
    complaints = ([complaint for _, complaint in quadsim_looks(quadsim, [e["path"] for e in entries])] if quadsim
                  else [None] * len(entries))
    failures = 0
    for entry, complaint in zip(entries, complaints):
        found = generated_problems(entry) + ([complaint] if complaint else [])
        for problem in found:
            print(f"{entry['name']} ({entry['path']}): {problem}")
        failures += bool(found)
    print(f"{len(entries) - failures} of {len(entries)} worlds valid"
          + ("" if quadsim else " (quadsim's own check skipped)"))
    return failures + len(errors)


def checked_type(parse):
    """An argparse type of a parser that raises ValueError with its reason."""
    def parsed(text):
        try:
            return parse(text)
        except ValueError as e:
            raise argparse.ArgumentTypeError(str(e)) from None
    return parsed


def main():
    parser = ToolParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("families", help="list the families and their parameter ranges")
    for name, folder in (("suite", SUITE_DIR), ("short", SHORT_DIR)):
        sub.add_parser(name, help=f"write the {name} suite").add_argument("--out", default=folder)
    fam = sub.add_parser("family", help="worlds of one family")
    fam.add_argument("name", choices=sorted(FAMILIES))
    fam.add_argument("--levels", default="1,2,3", type=checked_type(parse_levels))
    fam.add_argument("--seeds", default="0-9", type=checked_type(parse_seeds))
    fam.add_argument("--duration", type=positive_seconds, default=SUITE_DURATION_S)
    fam.add_argument("--out", required=True)
    regen = sub.add_parser("regenerate", help="the worlds of a manifest")
    regen.add_argument("manifest")
    regen.add_argument("--out", required=True)
    chk = sub.add_parser("check", help="validate worlds: manifests, folders of scenario files, scenario files")
    chk.add_argument("paths", nargs="+", metavar="PATH")
    chk.add_argument("--quadsim", default=os.environ.get("QUADSIM", program_path(REPO, "quadsim")))
    args = parser.parse_args()

    if args.command == "families":
        for name, family in FAMILIES.items():
            print(f"{name}: {family.what}")
            for level, ranges in family.levels.items():
                print(f"  level {level}: " + ", ".join(f"{k} {v}" for k, v in ranges.items()))
        return 0
    if args.command == "check":
        errors = []
        world_entries(args.paths, errors)
        refuse("worlds.py", errors)
        quadsim = args.quadsim if os.access(args.quadsim, os.X_OK) else None
        return 1 if check(args.paths, quadsim) else 0
    out_problem = writable_folder_problem(args.out)
    refuse("worlds.py", [f"--out {out_problem}"] if out_problem else [])
    try:
        if args.command == "suite":
            path = write_worlds(suite_worlds(), SUITE_DURATION_S, args.out, "benchmark")
        elif args.command == "short":
            path = write_worlds(short_worlds(), SHORT_DURATION_S, args.out, "short")
        elif args.command == "family":
            worlds = [generate(args.name, level, seed) for level in args.levels for seed in args.seeds]
            path = write_worlds(worlds, args.duration, args.out, args.name)
        else:
            errors = []
            manifest, entries = manifest_entries(args.manifest, errors)
            unknown = [e["name"] for e in entries if e["family"] not in FAMILIES or "params" not in e]
            if unknown:
                errors.append(f"{args.manifest}: no worlds.py world (family and params): {', '.join(unknown)}")
            refuse("worlds.py", errors)
            path = write_worlds(from_manifest(manifest), manifest["duration_s"], args.out, manifest["suite"])
    except (ValueError, KeyError, TypeError) as e:
        refuse("worlds.py", [str(e)])
    print(f"worlds.py: {len(read_manifest(path)['worlds'])} worlds and {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
