"""The columns of the CSV files a quadsim run writes, by name and in file
order, as quadsim's RunColumns.hpp names them (a test holds the two alike):
the trajectory (one row per physics step), the readings (one row per range
message sent) and the commands (one row per setvel taken). The tools and the
tests read these files by these names."""

import csv

T_S = "t_s"
X_M = "x_m"
Y_M = "y_m"
Z_M = "z_m"
YAW_RAD = "yaw_rad"
PITCH_RAD = "pitch_rad"
ROLL_RAD = "roll_rad"
# World frame in the trajectory, body frame (forward, left, up) in the commands.
VX_MPS = "vx_mps"
VY_MPS = "vy_mps"
VZ_MPS = "vz_mps"
YAW_RATE_RADPS = "yaw_rate_radps"
# Hull to the nearest obstacle; "inf" in a world without obstacles.
CLEARANCE_M = "clearance_m"
SENSOR = "sensor"  # the range finder's id
RANGE_M = "range_m"

TRAJECTORY = (T_S, X_M, Y_M, Z_M, YAW_RAD, PITCH_RAD, ROLL_RAD, VX_MPS, VY_MPS, VZ_MPS, YAW_RATE_RADPS, CLEARANCE_M)
READINGS = (T_S, SENSOR, RANGE_M)
COMMANDS = (T_S, VX_MPS, VY_MPS, VZ_MPS, YAW_RATE_RADPS)


def header(columns):
    """A file's header line: its column names joined by commas, no line break."""
    return ",".join(columns)


def read_columns(path, names):
    """{name: [value as a float, row by row]} of the named columns of a run
    file; ValueError naming the file and the column when one is missing."""
    with open(path) as f:
        reader = csv.DictReader(f)
        missing = [name for name in names if name not in (reader.fieldnames or [])]
        if missing:
            raise ValueError(f"{path}: no column {', '.join(missing)}")
        columns = {name: [] for name in names}
        for row in reader:
            for name in names:
                columns[name].append(float(row[name]))
    return columns
