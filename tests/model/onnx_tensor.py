#!/usr/bin/python3
"""Prints serialized ONNX tensors as text, for each file: a line "tensor",
its dimensions on the next line, then one value per line. Read with Debian's
python3-onnx, independently of the program under test."""
import sys

import onnx
from onnx import numpy_helper

for path in sys.argv[1:]:
    tensor = onnx.TensorProto()
    with open(path, "rb") as f:
        tensor.ParseFromString(f.read())
    array = numpy_helper.to_array(tensor)
    print("tensor")
    print(" ".join(str(d) for d in array.shape))
    for v in array.astype("float64").ravel():
        print(repr(float(v)))
