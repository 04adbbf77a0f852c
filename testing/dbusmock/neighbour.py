'''A neighbour service for the call tests of the D-Bus layer: alive on the bus, with members that
may answer late or never.

One object, /com/velmora/test/Neighbour, with the interface com.velmora.test.Neighbour: Echo(i) -> i
and Twice(i) -> i (the number doubled), and the signal Tick(i). dbusmock records every call.

A member that is deafened is held without blocking the mock's loop, as a service stuck in one
handler holds it: every other member, the controls and org.freedesktop.DBus.Peer.Ping still answer.

Test controls, on org.freedesktop.DBus.Mock of the object:
  Deafen(s member, i ms)   from now on `member` answers after `ms` milliseconds: 0 at once,
                           negative never; calls held already keep their delay
  Tick(i number)           emits Tick(number)
'''

import dbus
from gi.repository import GLib
from dbusmock import MOCK_IFACE

BUS_NAME = 'com.velmora.test.Neighbour'
MAIN_OBJ = '/com/velmora/test/Neighbour'
MAIN_IFACE = 'com.velmora.test.Neighbour'
SYSTEM_BUS = False

MEMBERS = ('Echo', 'Twice')


def load(mock, parameters):
    mock.nb_delays = {}


def _answer(self, member, value, reply):
    delay = self.nb_delays.get(member, 0)
    if delay < 0:
        return
    if delay == 0:
        reply(value)
        return

    def late():
        reply(value)
        return False

    GLib.timeout_add(delay, late)


@dbus.service.method(MAIN_IFACE, in_signature='i', out_signature='i', async_callbacks=('reply', 'error'))
def Echo(self, number, reply, error):
    _answer(self, 'Echo', dbus.Int32(number), reply)


@dbus.service.method(MAIN_IFACE, in_signature='i', out_signature='i', async_callbacks=('reply', 'error'))
def Twice(self, number, reply, error):
    _answer(self, 'Twice', dbus.Int32(2 * number), reply)


@dbus.service.method(MOCK_IFACE, in_signature='si', out_signature='')
def Deafen(self, member, ms):
    if member not in MEMBERS:
        raise dbus.exceptions.DBusException(f'no member {member}', name='org.freedesktop.DBus.Error.UnknownMethod')
    self.nb_delays[str(member)] = int(ms)


@dbus.service.method(MOCK_IFACE, in_signature='i', out_signature='')
def Tick(self, number):
    self.EmitSignal(MAIN_IFACE, 'Tick', 'i', [dbus.Int32(number)])
