#!/usr/bin/python3
"""Writes tiny stand-ins for the face detector and the face landmark model,
with the real models' input and output shapes, so tests can place faces
and open or shut eyes at will.

    make_eye_models.py OUT_DIR

Detector (input 1x3x640x640, planes B, G, R, values 0..255): a 32x32 cell
scores its mean blue / 255; the finer strides never score. Every box is
centred on its cell; its side is given per file (detector-96.onnx: 96
pixels, -39 and -41 likewise). detector-short.onnx has a stride-8 score
output of 100 values instead of 6400.

Landmarks (input 1x256x256x3, R, G, B in 0..1): the right eye's aspect
ratio is the crop's mean red and the left eye's its mean green; the face
score is 10."""
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

RIGHT = [33, 160, 158, 133, 153, 144]
LEFT = [362, 385, 387, 263, 373, 380]


def const(name, value):
    return numpy_helper.from_array(np.asarray(value, dtype=np.float32), name)


def ints(name, value):
    return numpy_helper.from_array(np.asarray(value, dtype=np.int64), name)


def save(path, nodes, inputs, outputs, inits):
    graph = helper.make_graph(nodes, os.path.basename(path), inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def detector(path, box, short=False):
    nodes, inits, outputs = [], [], []
    inits += [ints("starts", [0]), ints("ends", [1]), ints("axes", [1]), const("scale", 1.0 / 255.0),
              const("zero", 0.0), const("box", [0.5, 0.5, math.log(box / 32.0), math.log(box / 32.0)]),
              const("zeros4", np.zeros(4)), const("zeros10", np.zeros(10))]
    nodes.append(helper.make_node("Slice", ["input", "starts", "ends", "axes"], ["blue"]))
    scores, boxes, points = [], [], []
    for s in (8, 16, 32):
        n = (640 // s) ** 2
        if short and s == 8:
            n = 100
        nodes.append(helper.make_node("AveragePool", ["blue"], ["pool%d" % s], kernel_shape=[s, s], strides=[s, s]))
        nodes.append(helper.make_node("Mul", ["pool%d" % s, "scale" if s == 32 else "zero"], ["mean%d" % s]))
        if short and s == 8:
            inits.append(ints("cut", [100]))
            inits.append(ints("zero_start", [0]))
            inits.append(ints("last_axis", [1]))
            inits.append(ints("flat8", [1, 6400, 1]))
            nodes.append(helper.make_node("Reshape", ["mean8", "flat8"], ["full8"]))
            nodes.append(helper.make_node("Slice", ["full8", "zero_start", "cut", "last_axis"], ["score8"]))
        else:
            inits.append(ints("shape%d" % s, [1, n, 1]))
            nodes.append(helper.make_node("Reshape", ["mean%d" % s, "shape%d" % s], ["score%d" % s]))
        nodes.append(helper.make_node("Mul", ["score%d" % s, "zeros4"], ["z4_%d" % s]))
        nodes.append(helper.make_node("Add", ["z4_%d" % s, "box"], ["bbox%d" % s]))
        nodes.append(helper.make_node("Mul", ["score%d" % s, "zeros10"], ["kps%d" % s]))
        nodes.append(helper.make_node("Identity", ["score%d" % s], ["obj%d" % s]))
        scores.append(("score%d" % s, n))
        boxes.append(("bbox%d" % s, n))
        points.append(("kps%d" % s, n))
    objs = [("obj" + name[5:], n) for name, n in scores]
    for name, n in scores + objs:
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, n, 1]))
    for name, n in boxes:
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, n, 4]))
    for name, n in points:
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, n, 10]))
    save(path, nodes, [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 640, 640])], outputs,
         inits)


def landmarks(path):
    weights = np.zeros((3, 1434))
    base = np.zeros(1434)
    for eye, channel in ((RIGHT, 0), (LEFT, 1)):
        p0, p1, p2, p3, p4, p5 = eye
        base[3 * p3] = 10.0
        for p, x, sign in ((p1, 3.0, 1), (p5, 3.0, -1), (p2, 7.0, 1), (p4, 7.0, -1)):
            base[3 * p] = x
            weights[channel, 3 * p + 1] = 5.0 * sign
    inits = [const("weights", weights), const("base", base), const("zero", 0.0), const("ten", 10.0)]
    nodes = [
        helper.make_node("ReduceMean", ["input"], ["means"], axes=[1, 2], keepdims=0),
        helper.make_node("MatMul", ["means", "weights"], ["moved"]),
        helper.make_node("Add", ["moved", "base"], ["points"]),
        helper.make_node("ReduceMean", ["means"], ["one"], axes=[1], keepdims=1),
        helper.make_node("Mul", ["one", "zero"], ["nothing"]),
        helper.make_node("Add", ["nothing", "ten"], ["score"]),
    ]
    save(path, nodes, [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 256, 256, 3])],
         [helper.make_tensor_value_info("points", TensorProto.FLOAT, [1, 1434]),
          helper.make_tensor_value_info("score", TensorProto.FLOAT, [1, 1])], inits)


def main(out):
    os.makedirs(out, exist_ok=True)
    for box in (96, 39, 41):
        detector(os.path.join(out, "detector-%d.onnx" % box), float(box))
    detector(os.path.join(out, "detector-short.onnx"), 96.0, short=True)
    landmarks(os.path.join(out, "landmarks.onnx"))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
