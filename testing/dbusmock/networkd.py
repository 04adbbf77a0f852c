'''Stand-in of systemd-networkd's org.freedesktop.network1 on the system bus, for the bench.

The manager object /org/freedesktop/network1 and one object per link,
/org/freedesktop/network1/link/_3<N> (the label of index N as sd-bus escapes it: _31 is link 1,
_312 link 12), each with interface org.freedesktop.network1.Link and its OperationalState (s).
Only what the remote camera daemon follows: the links' PropertiesChanged.

Parameters (a JSON object):
  "links": {"1": "routable", "12": "off"}   the links and their starting states (these by default)

Test controls, on org.freedesktop.DBus.Mock of the manager object:
  SetLinkState(s index, s state)   stores the state of link `index` (made when it is new) and
                                   sends PropertiesChanged of OperationalState from its object
'''

import os
import sys

import dbus
import dbusmock
from dbusmock import MOCK_IFACE

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wire_types import store  # noqa: E402

BUS_NAME = 'org.freedesktop.network1'
MAIN_OBJ = '/org/freedesktop/network1'
MAIN_IFACE = 'org.freedesktop.network1.Manager'
SYSTEM_BUS = True

LINK_IFACE = 'org.freedesktop.network1.Link'


def _link_path(index):
    # sd-bus escapes a label's leading digit as _3<digit>; the others stay as they are.
    return f'{MAIN_OBJ}/link/_3{index}'


def _ensure_link(mock, index, state):
    path = _link_path(index)
    if path not in dbusmock.mockobject.objects:
        mock.AddObject(path, LINK_IFACE, {'OperationalState': dbus.String(state)}, [])
    return dbusmock.get_object(path)


def load(mock, parameters):
    for index, state in parameters.get('links', {'1': 'routable', '12': 'off'}).items():
        _ensure_link(mock, index, state)


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SetLinkState(self, index, state):
    link = _ensure_link(self, index, state)
    store(link, LINK_IFACE, {'OperationalState': dbus.String(state)})
