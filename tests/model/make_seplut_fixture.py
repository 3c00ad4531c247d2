#!/usr/bin/python3
"""Writes a tone-curve checkpoint with seeded random weights and the same
network as an ONNX graph, for testing the program's own forward pass
against ONNX Runtime.

    make_seplut_fixture.py OUT.pth [OUT.onnx] [--size NAME=COUNT] [--drop NAME]

The checkpoint is the ZIP form PyTorch writes (archive/data.pkl and one
storage per tensor), pickled here without PyTorch. --size gives a tensor
another number of elements and --drop leaves one out, to make checkpoints
that must be refused. The curve biases lie on a rising ramp so that the
proposal is usable on an ordinary photograph."""
import collections
import math
import pickle
import sys
import types
import zipfile

import numpy as np

CHANNELS = [3, 8, 16, 32, 64, 64]
BASIS_ROWS = 3 * 17 * 17 * 17


def tensors(rng):
    t = collections.OrderedDict()
    for n in range(5):
        cin, cout = CHANNELS[n], CHANNELS[n + 1]
        scale = 1.0 / math.sqrt(cin * 9)
        t["backbone.%d.0.weight" % n] = rng.normal(0, scale, (cout, cin, 3, 3))
        t["backbone.%d.0.bias" % n] = rng.normal(0, 0.1, (cout,))
        if n < 4:
            t["backbone.%d.2.weight" % n] = rng.uniform(0.5, 1.5, (cout,))
            t["backbone.%d.2.bias" % n] = rng.normal(0, 0.1, (cout,))
    t["lut1d_generator.lut1d_generator.weight"] = rng.normal(0, 0.02, (51, 256))
    ramp = [min(max(i / 16.0, 0.03), 0.97) for i in range(17)] * 3
    t["lut1d_generator.lut1d_generator.bias"] = np.array([math.log(p / (1 - p)) for p in ramp])
    t["lut3d_generator.weights_generator.weight"] = rng.normal(0, 0.1, (3, 256))
    t["lut3d_generator.weights_generator.bias"] = rng.normal(0, 0.1, (3,))
    t["lut3d_generator.basis_luts_bank.weight"] = rng.normal(0, 1.0, (BASIS_ROWS, 3))
    return collections.OrderedDict((k, v.astype(np.float32)) for k, v in t.items())


# Stand-ins under PyTorch's names, so the pickle names what a real
# checkpoint names.
torch = types.ModuleType("torch")
torch_utils = types.ModuleType("torch._utils")


def _rebuild_tensor_v2(*args):
    raise RuntimeError("never called")


_rebuild_tensor_v2.__module__ = "torch._utils"
torch_utils._rebuild_tensor_v2 = _rebuild_tensor_v2


class FloatStorage:
    pass


FloatStorage.__module__ = "torch"
torch.FloatStorage = FloatStorage
torch._utils = torch_utils
sys.modules["torch"] = torch
sys.modules["torch._utils"] = torch_utils


class Storage:
    def __init__(self, key, count):
        self.key, self.count = key, count


class Tensor:
    def __init__(self, key, shape):
        self.key, self.shape = key, tuple(shape)

    def __reduce__(self):
        strides, s = [], 1
        for d in reversed(self.shape):
            strides.insert(0, s)
            s *= d
        count = int(np.prod(self.shape)) if self.shape else 1
        return (_rebuild_tensor_v2, (Storage(self.key, count), 0, self.shape, tuple(strides), False,
                                     collections.OrderedDict()))


class Pickler(pickle.Pickler):
    def persistent_id(self, obj):
        if isinstance(obj, Storage):
            return ("storage", FloatStorage, obj.key, "cpu", obj.count)
        return None


def write_checkpoint(path, weights):
    state, storages = collections.OrderedDict(), []
    for i, (name, value) in enumerate(weights.items()):
        state[name] = Tensor(str(i), value.shape)
        storages.append((str(i), value))
    with open(path + ".pkl.tmp", "wb") as f:
        Pickler(f, protocol=2).dump({"state_dict": state})
    with open(path + ".pkl.tmp", "rb") as f:
        pkl = f.read()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("archive/data.pkl", pkl)
        for key, value in storages:
            z.writestr("archive/data/" + key, value.astype("<f4").tobytes())
        z.writestr("archive/version", "3\n")
    import os
    os.remove(path + ".pkl.tmp")


def write_onnx(path, w):
    import onnx
    from onnx import helper, numpy_helper, TensorProto
    nodes, inits = [], []

    def init(name, value):
        inits.append(numpy_helper.from_array(np.ascontiguousarray(value, dtype=np.float32), name))

    x = "input"
    for n in range(5):
        init("w%d" % n, w["backbone.%d.0.weight" % n])
        init("b%d" % n, w["backbone.%d.0.bias" % n])
        nodes.append(helper.make_node("Conv", [x, "w%d" % n, "b%d" % n], ["c%d" % n], kernel_shape=[3, 3],
                                      strides=[2, 2], pads=[1, 1, 1, 1]))
        nodes.append(helper.make_node("LeakyRelu", ["c%d" % n], ["r%d" % n], alpha=0.2))
        x = "r%d" % n
        if n < 4:
            init("s%d" % n, w["backbone.%d.2.weight" % n])
            init("t%d" % n, w["backbone.%d.2.bias" % n])
            nodes.append(helper.make_node("InstanceNormalization", [x, "s%d" % n, "t%d" % n], ["n%d" % n],
                                          epsilon=1e-5))
            x = "n%d" % n
    nodes.append(helper.make_node("AveragePool", [x], ["pooled"], kernel_shape=[4, 4], strides=[4, 4]))
    nodes.append(helper.make_node("Flatten", ["pooled"], ["features"], axis=1))
    init("w1d", w["lut1d_generator.lut1d_generator.weight"])
    init("b1d", w["lut1d_generator.lut1d_generator.bias"])
    nodes.append(helper.make_node("Gemm", ["features", "w1d", "b1d"], ["logits"], transB=1))
    nodes.append(helper.make_node("Sigmoid", ["logits"], ["curves"]))
    init("w3d", w["lut3d_generator.weights_generator.weight"])
    init("b3d", w["lut3d_generator.weights_generator.bias"])
    nodes.append(helper.make_node("Gemm", ["features", "w3d", "b3d"], ["mix"], transB=1))
    init("basis", w["lut3d_generator.basis_luts_bank.weight"].T)
    nodes.append(helper.make_node("MatMul", ["mix", "basis"], ["table"]))
    graph = helper.make_graph(nodes, "tone-curves", [helper.make_tensor_value_info("input", TensorProto.FLOAT,
                                                                                   [1, 3, 256, 256])],
                              [helper.make_tensor_value_info("curves", TensorProto.FLOAT, [1, 51]),
                               helper.make_tensor_value_info("table", TensorProto.FLOAT, [1, BASIS_ROWS])],
                              inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main(argv):
    paths, sizes, drops = [], {}, set()
    i = 0
    while i < len(argv):
        if argv[i] == "--size":
            name, count = argv[i + 1].split("=")
            sizes[name] = int(count)
            i += 2
        elif argv[i] == "--drop":
            drops.add(argv[i + 1])
            i += 2
        else:
            paths.append(argv[i])
            i += 1
    if not paths:
        sys.exit(__doc__)
    weights = tensors(np.random.default_rng(20261214))
    if len(paths) > 1:
        write_onnx(paths[1], weights)
    for name, count in sizes.items():
        weights[name] = np.resize(weights[name].ravel(), count).astype(np.float32)
    for name in drops:
        del weights[name]
    write_checkpoint(paths[0], weights)


if __name__ == "__main__":
    main(sys.argv[1:])
