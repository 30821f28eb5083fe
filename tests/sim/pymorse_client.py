"""A MORSE client written with pymorse, MORSE's own client library: reads a
pose, sends setvel, reads a pose again, closes. Prints what it saw."""
import sys
import time

import pymorse

port = int(sys.argv[1])
sim = pymorse.Morse("127.0.0.1", port)
print("robots", list(sim.robots))
first = sim.quad.real_pose.get()
print("pose", first["x"], first["y"], first["z"])
accepted = sim.quad.ctrl.setvel(0.5, 0.0, 0.0, 0.0, 0.001).result()
print("setvel", accepted)
time.sleep(1.0)
later = sim.quad.real_pose.get()
print("moved", later["x"] - first["x"])
sim.close(wait_publishers=False)
print("closed")
