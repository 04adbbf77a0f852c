'''What makes one of the bench's stand-ins answer late: every Get and GetAll of its objects and every
method of their own interfaces (not the mock's controls, not Introspect) is answered only after a
pause, without blocking the mock's loop, so Peer.Ping and the controls answer at once. A neighbour
that is up and slow: each read takes the pause, and reads under way at once overlap.

A stand-in's module is Serve(globals(), name): it serves the bench's template testing/dbusmock/<name>.py
with that template's parameters, and "late_ms" of them is the first pause. Objects added later (a
template's own controls adding objects) answer at once.

Test control, on org.freedesktop.DBus.Mock of the root object:
  SetLate(i ms)   from now on every answer waits `ms` milliseconds (0: at once); calls held keep
                  the pause they were given
'''

import importlib
import os
import sys

import dbus
import dbus.service
import dbusmock
from dbusmock import MOCK_IFACE
from gi.repository import GLib

_pause = {'ms': 0}
_UNDELAYED = (MOCK_IFACE, dbus.INTROSPECTABLE_IFACE)


def _answer(self, served, args, outs, reply, error):
    try:
        value = served(self, *args)
    except dbus.exceptions.DBusException as e:
        def outcome():
            error(e)
    else:
        def outcome():
            if outs == 0:
                reply()
            elif outs == 1:
                reply(value)
            else:
                reply(*value)

    ms = _pause['ms']
    if ms <= 0:
        outcome()
        return

    def late():
        outcome()
        return False

    GLib.timeout_add(ms, late)


def _late(served, interface, in_signature, out_signature):
    '''`served` as a method that answers after the pause, with the arguments of its signature.'''
    names = [f'a{i}' for i in range(len(list(dbus.Signature(in_signature))))]
    outs = len(list(dbus.Signature(out_signature)))
    arguments = ''.join(name + ', ' for name in names)
    source = (f'def late(self, {arguments}reply, error):\n'
              f'    answer(self, served, ({arguments}), {outs}, reply, error)\n')
    scope = {'answer': _answer, 'served': served}
    exec(source, scope)  # pylint: disable=exec-used
    return dbus.service.method(interface, in_signature=in_signature, out_signature=out_signature,
                               async_callbacks=('reply', 'error'))(scope['late'])


def _delay_object(obj):
    for interface, methods in obj.methods.items():
        if interface in _UNDELAYED:
            continue
        for name, (in_signature, out_signature, code, served) in list(methods.items()):
            methods[name] = (in_signature, out_signature, code,
                             _late(served, interface, in_signature, out_signature))
    properties = obj.methods.setdefault(dbus.PROPERTIES_IFACE, {})
    for name, in_signature, out_signature in (('Get', 'ss', 'v'), ('GetAll', 's', 'a{sv}')):
        if name not in properties:
            served = getattr(dbusmock.DBusMockObject, name)
            properties[name] = (in_signature, out_signature, '',
                                _late(served, dbus.PROPERTIES_IFACE, in_signature, out_signature))


def _delay(mock, parameters):
    _pause['ms'] = int(parameters.get('late_ms', 0))
    # The root object is the mock itself, which the table of objects may not hold.
    served = {id(obj): obj for obj in [mock, *dbusmock.mockobject.objects.values()]}
    for obj in served.values():
        _delay_object(obj)


@dbus.service.method(MOCK_IFACE, in_signature='i', out_signature='')
def SetLate(self, ms):
    _pause['ms'] = int(ms)


def Serve(namespace, name):
    '''Makes the module of `namespace` the bench's template `name`, answering late.'''
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(here, '..', '..', '..', 'testing', 'dbusmock'))
    served = importlib.import_module(name)
    namespace.update({key: value for key, value in vars(served).items() if not key.startswith('_')})
    namespace['SetLate'] = SetLate

    def load(mock, parameters):
        served.load(mock, parameters)
        _delay(mock, parameters)

    namespace['load'] = load
