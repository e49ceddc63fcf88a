#!/usr/bin/env python3
# The oracle of the supershape stamp: numpy evaluates the superformula in
# float64 and takes the outline through the stamp's frame, written out here
# from its description rather than from the program: the polar point
# (r cos phi, r sin phi) a quarter turn on (the sample at phi = 0 points
# along +y, as the panel's preview draws it), stretched by the aspect
# (below 0.5 along x by 0.5 / aspect, above along y by 0.5 / (1 - aspect)),
# turned clockwise by the stamp angle, its larger side scaled to the size,
# its bounds centred on the placement when centring is on. The world points
# are then solved into the layer's frame from the layer's forward transform
# (size, mirrors, then turned clockwise by the layer's rotation, then moved).
#
# Usage: stamp_numpy.py REQUEST ANSWER. Each request line holds ratio
# cycles dilate func1 func2 aspect angle size centre n placex placey placez
# layerx layery layerz sizex sizey rotation mirrorx mirrory; each answer
# line is the point count followed by x y z of every point in the layer's
# frame, the closing point included.
import sys

import numpy as np


def turn(degrees):
    """The matrix that turns the plane counter-clockwise by degrees."""
    a = np.radians(degrees)
    return np.array([[np.cos(a), -np.sin(a)], [np.sin(a), np.cos(a)]])


def outline(ratio, cycles, dilate, f1, f2, aspect, angle, size, centre, n, place):
    phi = np.arange(n) * (2.0 * np.pi / n)
    m = np.trunc(cycles + 0.5)
    a, b = 10.0 * ratio, 10.0 * (1.0 - ratio)
    t1 = np.abs(np.cos(m * phi / 4.0) / a) ** f1 if a != 0.0 else 0.0
    t2 = np.abs(np.sin(m * phi / 4.0) / b) ** f2 if b != 0.0 else 0.0
    r = (t1 + t2) ** (-1.0 / dilate ** 2)
    polar = np.stack([r * np.cos(phi), r * np.sin(phi)])
    quarter = turn(90.0) @ polar
    kx = 0.5 / aspect if aspect < 0.5 else 1.0
    ky = 0.5 / (1.0 - aspect) if aspect > 0.5 else 1.0
    pts = turn(-angle) @ (np.diag([kx, ky]) @ quarter)
    lo, hi = pts.min(axis=1), pts.max(axis=1)
    scale = size / (hi - lo).max()
    shift = -0.5 * (lo + hi) if centre else np.zeros(2)
    world = (pts + shift[:, None]) * scale + np.array(place[:2])[:, None]
    world = np.concatenate([world, world[:, :1]], axis=1)
    z = np.full((1, world.shape[1]), place[2])
    return np.concatenate([world, z])


def tolayer(world, pos, size, rotation, mirrorx, mirrory):
    forward = turn(-rotation) @ np.diag([size[0] * (-1.0 if mirrorx else 1.0), size[1] * (-1.0 if mirrory else 1.0)])
    local = np.linalg.solve(forward, world[:2] - np.array(pos[:2])[:, None])
    return np.concatenate([local, world[2:] - pos[2]])


def main():
    with open(sys.argv[1]) as f, open(sys.argv[2], "w") as out:
        for line in f:
            v = [float(x) for x in line.split()]
            if not v:
                continue
            ratio, cycles, dilate, f1, f2, aspect, angle, size, centre, n = v[:10]
            place, pos, lsize, rotation, mx, my = v[10:13], v[13:16], v[16:18], v[18], v[19], v[20]
            world = outline(ratio, cycles, dilate, f1, f2, aspect, angle, size, centre != 0.0, int(n), place)
            local = tolayer(world, pos, lsize, rotation, mx != 0.0, my != 0.0)
            out.write(" ".join([str(local.shape[1])] + ["%.17g" % x for x in local.T.ravel()]) + "\n")


if __name__ == "__main__":
    main()
