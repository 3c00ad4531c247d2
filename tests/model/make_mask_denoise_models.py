#!/usr/bin/python3
"""Writes tiny stand-ins for the subject, sky and denoise models with the
real models' tensor shapes, computing what a test can know beforehand.

    make_mask_denoise_models.py OUT_DIR

subject.onnx: 1x3x1024x1024 (ImageNet-normalised) -> two outputs; the last,
  1x1x1024x1024, holds the logits 10 x the normalised red plane (red 1 gives
  a mask of about 1, red 0 about 0); the first is their negation.
sky.onnx: 1x3x320x320 -> output 0, 1x1x320x320, the encoded blue value
  (normalisation undone); a second output holds its negation.
identity.onnx: 1x3xHxW -> the same (any size).
noise.onnx: 1x4xHxW -> the first three planes, plus 1000 x (plane 4 - 11/255).
fixed.onnx: 1x3x512x512 -> the same.
half.onnx: 1x3x512x512 -> half of it.
average.onnx: 1x3xHxW -> the 3x3 average of each plane (zero beyond the edges).
wrong.onnx: 1x3x512x512 -> 1x3x512x511.
plus.onnx: 1x3xHxW -> the input plus 0.25.
levels.onnx: the sky model's shapes; output 0 repeats -0.2, 1.3, 0.5 along
  each row, whatever the input.
halves.png: a 256x128 picture, red (255, 0, 0) on the left half and teal
  (0, 128, 128) on the right: the stand-in subject model finds the left."""
import os
import struct
import sys
import zlib

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def const(name, value):
    return numpy_helper.from_array(np.asarray(value, dtype=np.float32), name)


def ints(name, value):
    return numpy_helper.from_array(np.asarray(value, dtype=np.int64), name)


def tensor(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def save(path, nodes, inputs, outputs, inits):
    graph = helper.make_graph(nodes, os.path.basename(path), inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def plane(index, name):
    """Slice node and constants taking one channel of "input" into `name`."""
    inits = [ints(name + "_s", [index]), ints(name + "_e", [index + 1]), ints(name + "_a", [1])]
    return [helper.make_node("Slice", ["input", name + "_s", name + "_e", name + "_a"], [name])], inits


def subject(path):
    nodes, inits = plane(0, "red")
    inits += [const("ten", 10.0), const("minus", -1.0)]
    nodes += [helper.make_node("Mul", ["red", "ten"], ["logits"]),
              helper.make_node("Mul", ["logits", "minus"], ["negated"])]
    save(path, nodes, [tensor("input", [1, 3, 1024, 1024])],
         [tensor("negated", [1, 1, 1024, 1024]), tensor("logits", [1, 1, 1024, 1024])], inits)


def sky(path):
    nodes, inits = plane(2, "blue")
    inits += [const("std", 0.225), const("mean", 0.406), const("minus", -1.0)]
    nodes += [helper.make_node("Mul", ["blue", "std"], ["scaled"]),
              helper.make_node("Add", ["scaled", "mean"], ["sky"]),
              helper.make_node("Mul", ["sky", "minus"], ["negated"])]
    save(path, nodes, [tensor("input", [1, 3, 320, 320])],
         [tensor("sky", [1, 1, 320, 320]), tensor("negated", [1, 1, 320, 320])], inits)


def identity(path, shape):
    save(path, [helper.make_node("Identity", ["input"], ["output"])], [tensor("input", shape)],
         [tensor("output", shape)], [])


def noise(path):
    inits = [ints("s0", [0]), ints("e3", [3]), ints("s3", [3]), ints("e4", [4]), ints("ax", [1]),
             const("level", 11.0 / 255.0), const("gain", 1000.0)]
    nodes = [helper.make_node("Slice", ["input", "s0", "e3", "ax"], ["rgb"]),
             helper.make_node("Slice", ["input", "s3", "e4", "ax"], ["sigma"]),
             helper.make_node("Sub", ["sigma", "level"], ["off"]),
             helper.make_node("Mul", ["off", "gain"], ["push"]),
             helper.make_node("Add", ["rgb", "push"], ["output"])]
    save(path, nodes, [tensor("input", [1, 4, "h", "w"])], [tensor("output", [1, 3, "h", "w"])], inits)


def half(path):
    save(path, [helper.make_node("Mul", ["input", "half"], ["output"])], [tensor("input", [1, 3, 512, 512])],
         [tensor("output", [1, 3, 512, 512])], [const("half", 0.5)])


def average(path):
    w = np.full((3, 1, 3, 3), 1.0 / 9.0, dtype=np.float32)
    node = helper.make_node("Conv", ["input", "w"], ["output"], group=3, kernel_shape=[3, 3], pads=[1, 1, 1, 1])
    save(path, [node], [tensor("input", [1, 3, "h", "w"])], [tensor("output", [1, 3, "h", "w"])],
         [const("w", w)])


def wrong(path):
    inits = [ints("s", [0]), ints("e", [511]), ints("ax", [3])]
    save(path, [helper.make_node("Slice", ["input", "s", "e", "ax"], ["output"])],
         [tensor("input", [1, 3, 512, 512])], [tensor("output", [1, 3, 512, 511])], inits)


def png(path, width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def plus(path):
    save(path, [helper.make_node("Add", ["input", "quarter"], ["output"])], [tensor("input", [1, 3, "h", "w"])],
         [tensor("output", [1, 3, "h", "w"])], [const("quarter", 0.25)])


def levels(path):
    row = np.resize(np.asarray([-0.2, 1.3, 0.5], dtype=np.float32), 320)
    pattern = np.broadcast_to(row, (1, 1, 320, 320)).copy()
    nodes, inits = plane(2, "blue")
    inits += [const("zero", 0.0), const("pattern", pattern)]
    nodes += [helper.make_node("Mul", ["blue", "zero"], ["nothing"]),
              helper.make_node("Add", ["nothing", "pattern"], ["levels"])]
    save(path, nodes, [tensor("input", [1, 3, 320, 320])], [tensor("levels", [1, 1, 320, 320])], inits)


def main(out):
    os.makedirs(out, exist_ok=True)
    subject(os.path.join(out, "subject.onnx"))
    sky(os.path.join(out, "sky.onnx"))
    identity(os.path.join(out, "identity.onnx"), [1, 3, "h", "w"])
    identity(os.path.join(out, "fixed.onnx"), [1, 3, 512, 512])
    noise(os.path.join(out, "noise.onnx"))
    half(os.path.join(out, "half.onnx"))
    average(os.path.join(out, "average.onnx"))
    wrong(os.path.join(out, "wrong.onnx"))
    plus(os.path.join(out, "plus.onnx"))
    levels(os.path.join(out, "levels.onnx"))
    red, teal = (255, 0, 0), (0, 128, 128)
    png(os.path.join(out, "halves.png"), 256, 128, lambda x, y: red if x < 128 else teal)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
