'''The bench's settings daemon (testing/dbusmock/settings.py) answering each property read late.

Parameters: those of settings.py, plus
  "readDelayMs": 2900      every Get of a section object answers after this many milliseconds

Control, on org.freedesktop.DBus.Mock of the root object, besides ChangeSettings:
  SetReadDelay(i ms)       from now on reads answer after `ms` (0 at once); reads held already
                           keep their delay

Every read is logged as the mock's own Get logs it. A read is held without blocking the mock's loop, as a daemon busy elsewhere holds it: the controls,
other reads and org.freedesktop.DBus.Peer.Ping still answer meanwhile.
'''

import os
import sys

import dbus
import dbusmock
from dbusmock import MOCK_IFACE
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'testing', 'dbusmock'))
import settings  # noqa: E402
from settings import BUS_NAME, MAIN_IFACE, MAIN_OBJ, SYSTEM_BUS  # noqa: E402,F401
from settings import ChangeSettings, ResetSection, ResetSetting, ResetToDefaults  # noqa: E402,F401

# One mock serves one settings daemon: the delay is the process's.
DELAY = {'ms': 0}


def _late_get():
    # Made here, not at the module's top level: the mock takes every method it finds there for the
    # root object.
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v',
                         async_callbacks=('reply', 'error'))
    def Get(self, interface_name, property_name, reply, error):
        # As the mock's own Get logs it, so a test can count the reads.
        self.log(f'Get {self.path} {interface_name}.{property_name}')
        try:
            value = self.GetAll(interface_name or self.interface)[property_name]
        except KeyError:
            error(dbus.exceptions.DBusException('no such property ' + property_name,
                                                name=self.interface + '.UnknownProperty'))
            return
        if DELAY['ms'] <= 0:
            reply(value)
            return

        def late():
            reply(value)
            return False

        GLib.timeout_add(DELAY['ms'], late)

    return Get


def load(mock, parameters):
    settings.load(mock, parameters)
    DELAY['ms'] = int(parameters.get('readDelayMs', 0))
    get = _late_get()
    for section in mock.settings_start:
        obj = dbusmock.mockobject.objects[settings.section_path(section)]
        obj.methods.setdefault(dbus.PROPERTIES_IFACE, {})['Get'] = ('ss', 'v', '', get)


@dbus.service.method(MOCK_IFACE, in_signature='i', out_signature='')
def SetReadDelay(self, ms):
    DELAY['ms'] = int(ms)
