"""Every native callable's signature against its stub, and against what the callable accepts.

The signatures are read as callers see them (inspect.signature, from each
callable's text signature) and the stubs as type checkers read them (parsed
with ast). The callables are enumerated from both sides, so a callable without
a stub entry fails, and so does a stub entry without a callable.
"""

from __future__ import annotations

import ast
import importlib
import inspect
import types
from pathlib import Path

import pytest

STUBS = Path(__file__).resolve().parent.parent / "python"
MODULES = ["orvel_core", "_orvel_index", "_orvel_pack"]

REQUIRED = "required"
ANY_DEFAULT = "any default"  # a stub's `= ...` (or a default that is no literal)
NO_DEFAULT = "no default"  # *args and **kwargs

Parameters = list[tuple[str, str, str]]  # (name, kind, default) of each parameter, in order


# ---- the stub side ----


def stub_default(node: ast.expr | None) -> str:
    if node is None:
        return REQUIRED
    if isinstance(node, ast.Constant) and node.value is Ellipsis:
        return ANY_DEFAULT
    try:
        return repr(ast.literal_eval(node))
    except ValueError:
        return ANY_DEFAULT


def decorator_names(function: ast.FunctionDef) -> set[str]:
    return {ast.unparse(decorator) for decorator in function.decorator_list}


def binding_of(function: ast.FunctionDef) -> str:
    decorators = decorator_names(function)
    return "classmethod" if "classmethod" in decorators else "staticmethod" if "staticmethod" in decorators else "method"


def stub_parameters(function: ast.FunctionDef, receiver: bool) -> Parameters:
    """(name, kind, default) of each parameter; without the receiver (self, cls)."""
    args = function.args
    positional = [(a, "POSITIONAL_ONLY") for a in args.posonlyargs]
    positional += [(a, "POSITIONAL_OR_KEYWORD") for a in args.args]
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    rows = [(a.arg, kind, stub_default(default)) for (a, kind), default in zip(positional, defaults)]
    if args.vararg is not None:
        rows.append((args.vararg.arg, "VAR_POSITIONAL", NO_DEFAULT))
    rows += [(a.arg, "KEYWORD_ONLY", stub_default(default)) for a, default in zip(args.kwonlyargs, args.kw_defaults)]
    if args.kwarg is not None:
        rows.append((args.kwarg.arg, "VAR_KEYWORD", NO_DEFAULT))
    return rows[1:] if receiver else rows


def stub_callables(module: str) -> dict[str, tuple[str, list[Parameters]]]:
    """Qualified name -> (binding, parameters of each declaration, one per overload).

    A class's constructor (its __init__ or __new__) is named "Class()"."""
    found: dict[str, tuple[str, list[Parameters]]] = {}

    def declare(key: str, binding: str, parameters: Parameters) -> None:
        found.setdefault(key, (binding, []))[1].append(parameters)

    for node in ast.parse((STUBS / f"{module}.pyi").read_text(encoding="utf-8")).body:
        if isinstance(node, ast.FunctionDef):
            declare(node.name, "function", stub_parameters(node, receiver=False))
        elif isinstance(node, ast.ClassDef) and "type_check_only" not in {ast.unparse(d) for d in node.decorator_list}:
            for item in node.body:
                if not isinstance(item, ast.FunctionDef) or "property" in decorator_names(item):
                    continue
                binding = binding_of(item)
                parameters = stub_parameters(item, receiver=binding != "staticmethod")
                if item.name in ("__init__", "__new__"):
                    declare(f"{node.name}()", "constructor", parameters)
                else:
                    declare(f"{node.name}.{item.name}", binding, parameters)
    return found


# ---- the runtime side ----


def runtime_binding(attribute: object) -> str:
    if isinstance(attribute, (classmethod, types.ClassMethodDescriptorType)):
        return "classmethod"
    if isinstance(attribute, (staticmethod, types.BuiltinFunctionType)):
        return "staticmethod"
    return "method"


def runtime_parameters(function: object, receiver: bool = False) -> Parameters:
    """(name, kind, default) of each parameter, as inspect.signature reads them;
    without the receiver of an instance method reached through its type."""
    rows = [
        (p.name, p.kind.name, REQUIRED if p.default is p.empty else repr(p.default))
        for p in inspect.signature(function).parameters.values()
    ]
    return rows[1:] if receiver else rows


def runtime_callables(module_name: str, declared: set[str]) -> dict[str, tuple[str, Parameters]]:
    """Qualified name -> (binding, parameters) of the module's public
    callables and the private ones and dunder methods the stub declares; a type's constructor
    when the type documents its signature or the stub declares one."""
    module = importlib.import_module(module_name)
    found = {}
    for name, value in vars(module).items():
        if (name.startswith("_") and name not in declared) or not callable(value):
            continue
        if not isinstance(value, type):
            found[name] = ("function", runtime_parameters(value))
            continue
        if value.__text_signature__ is not None or f"{name}()" in declared:
            found[f"{name}()"] = ("constructor", runtime_parameters(value))
        for attribute_name, attribute in vars(value).items():
            key = f"{name}.{attribute_name}"
            if attribute_name in ("__init__", "__new__") or (attribute_name.startswith("_") and key not in declared):
                continue
            if inspect.isroutine(attribute) or isinstance(attribute, (classmethod, staticmethod)):
                binding = runtime_binding(attribute)
                found[key] = (binding, runtime_parameters(getattr(value, attribute_name), receiver=binding == "method"))
    return found


def with_runtime_defaults(stub: Parameters, runtime: Parameters) -> Parameters:
    """The stub's parameters, each `= ...` taking the runtime's default if it has one."""
    rows = []
    for at, (name, kind, default) in enumerate(stub):
        if default == ANY_DEFAULT and at < len(runtime) and runtime[at][2] not in (REQUIRED, NO_DEFAULT):
            default = runtime[at][2]
        rows.append((name, kind, default))
    return rows


def callable_names() -> list[tuple[str, str]]:
    names = []
    for module in MODULES:
        stub = stub_callables(module)
        names += [(module, key) for key in sorted(set(stub) | set(runtime_callables(module, set(stub))))]
    return names


@pytest.mark.parametrize("module, key", callable_names(), ids=lambda value: value)
def test_signature_is_the_stubs(module, key):
    stub = stub_callables(module)
    runtime = runtime_callables(module, set(stub))
    if key not in stub:
        pytest.fail(f"{module}.{key} exists but its stub ({module}.pyi) does not declare it")
    if key not in runtime:
        pytest.fail(f"{module}.pyi declares {key}, which {module} does not have")
    stub_binding, declarations = stub[key]
    binding, actual = runtime[key]
    assert stub_binding == binding
    for declared in declarations:
        assert with_runtime_defaults(declared, actual) == actual, f"{module}.pyi: {key}{declared}, runtime: {actual}"


# ---- the text signatures against the calls the callables accept ----


def documented_callables() -> list:
    """The callables whose text signatures the modules write, private dunder
    methods included; not the interpreter's own slot wrappers, nor the
    methods of a struct sequence (a tuple subclass the interpreter makes)."""
    found = []
    for module_name in MODULES:
        module = importlib.import_module(module_name)
        for name, value in vars(module).items():
            if name.startswith("__") or not callable(value):
                continue
            if not isinstance(value, type):
                found.append(pytest.param(value, id=f"{module_name}.{name}"))
                continue
            if value.__text_signature__ is not None:
                found.append(pytest.param(value, id=f"{module_name}.{name}()"))
            if issubclass(value, tuple):
                continue
            for attribute_name, attribute in vars(value).items():
                if isinstance(attribute, (types.MethodDescriptorType, types.ClassMethodDescriptorType)):
                    owner = value if isinstance(attribute, types.ClassMethodDescriptorType) else value()
                    method = getattr(owner, attribute_name)
                    found.append(pytest.param(method, id=f"{module_name}.{name}.{attribute_name}"))
    return found


UNKNOWN = "zz_not_a_parameter"


def refusal(function: object, *args: object, **kwargs: object) -> str:
    """The TypeError message of a call that must be refused while its arguments are bound."""
    with pytest.raises(TypeError) as raised:
        function(*args, **kwargs)
    return str(raised.value)


@pytest.mark.parametrize("function", documented_callables())
def test_text_signature_is_what_the_callable_accepts(function):
    parameters = list(inspect.signature(function).parameters.values())
    assert all(p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD) for p in parameters)
    positional = [p for p in parameters if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]
    by_keyword = [p for p in parameters if p.kind in (p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY)]
    arguments = [object()] * len(positional)

    # One positional argument too many is refused.
    assert "given" in refusal(function, *arguments, object())
    if not by_keyword:
        assert "takes no keyword arguments" in refusal(function, **{UNKNOWN: 1})
        return
    # As many positional arguments as the signature has are taken: the
    # unknown keyword that follows them is what is refused.
    assert f"unexpected keyword argument '{UNKNOWN}'" in refusal(function, *arguments, **{UNKNOWN: 1})
    # Keywords are taken in the caller's order: a parameter's name is taken
    # as a keyword exactly when the signature says it may be, and then the
    # unknown keyword after it is what is refused.
    for parameter in parameters:
        message = refusal(function, **{parameter.name: object(), UNKNOWN: 1})
        assert (UNKNOWN in message) == (parameter in by_keyword), message
