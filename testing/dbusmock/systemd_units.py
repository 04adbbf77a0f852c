'''Stand-in of the service manager (org.freedesktop.systemd1) on the private system bus, over
dbusmock's systemd template, with the two calls the Bluetooth daemon makes to restart a unit:

- Manager.LoadUnit(s name) -> o: the unit's object (made on first use), recorded on the manager;
- Unit.Restart(s mode) -> o: a job path, recorded on the unit's object. The restarts are counted
  over every unit; at the restart given as "hci_after" the folder "hci_dir" is made, as the
  Bluetooth units bring the controller up.

Parameters (a JSON object):
  "hci_dir": "/tmp/.../sys/class/bluetooth/hci0"   the folder a restart makes
  "hci_after": 2                                   the restart (counted from 1) that makes it;
                                                   0 or absent: none does
  "refuse": ["bluetooth.service"]                  units whose LoadUnit fails with NoSuchUnit

Test control, on org.freedesktop.DBus.Mock of the manager:
  UnitCalls() -> as   every LoadUnit and Restart in order: "LoadUnit <name>", "Restart <name> <mode>"
'''

import os

import dbus
from dbusmock import MOCK_IFACE, mockobject
from dbusmock.templates import systemd

BUS_NAME = systemd.BUS_NAME
MAIN_OBJ = systemd.MAIN_OBJ
MAIN_IFACE = systemd.MAIN_IFACE
UNIT_IFACE = systemd.UNIT_IFACE
SYSTEM_BUS = True


def load(mock, parameters):
    systemd.load(mock, parameters)
    mock.su_hci_dir = parameters.get('hci_dir', '')
    mock.su_hci_after = parameters.get('hci_after', 0)
    mock.su_refuse = set(parameters.get('refuse', []))
    mock.su_restarts = 0
    mock.su_calls = []


def _restart(unit, _mode):
    manager = mockobject.objects[MAIN_OBJ]
    manager.su_restarts += 1
    manager.su_calls.append(f'Restart {unit.props[UNIT_IFACE]["Id"]} {_mode}')
    if manager.su_hci_dir and manager.su_restarts == manager.su_hci_after:
        os.makedirs(manager.su_hci_dir, exist_ok=True)
    job = f'{MAIN_OBJ}/job/{manager.next_job_id}'
    manager.next_job_id += 1
    return dbus.ObjectPath(job)


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='o')
def LoadUnit(self, name):
    self.su_calls.append(f'LoadUnit {name}')
    if name in self.su_refuse:
        raise dbus.exceptions.DBusException(f'Unit {name} not found.',
                                            name='org.freedesktop.systemd1.NoSuchUnit')
    path = f'{MAIN_OBJ}/unit/{systemd.escape_unit_name(name)}'
    if path not in mockobject.objects:
        self.AddObject(path, UNIT_IFACE, {'Id': dbus.String(name)}, [('Restart', 's', 'o', _restart)])
    return dbus.ObjectPath(path)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def UnitCalls(self):
    return dbus.Array(self.su_calls, signature='s')
