'''Stand-in of the camera daemon com.velmora.common.Camd1 for the bench.

One object, /com/velmora/common/Camd1, interface com.velmora.common.Camd1: ConnectRemoteBus(ss)
answers 0 only when it can open the D-Bus address it is given (the remote camera's session; the
connection is closed again at once), else 1; DisconnectRemoteBus() answers 0; property
ActiveCameraIndex (i). Every call is recorded with its arguments.

Parameters (a JSON object):
  "connect": 5        what ConnectRemoteBus answers instead, whatever the address
  "disconnect": 3     what DisconnectRemoteBus answers (default 0)
'''

import dbus

BUS_NAME = 'com.velmora.common.Camd1'
MAIN_OBJ = '/com/velmora/common/Camd1'
MAIN_IFACE = 'com.velmora.common.Camd1'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.camd_connect = parameters.get('connect')
    mock.camd_disconnect = int(parameters.get('disconnect', 0))
    mock.AddProperties(MAIN_IFACE, {'ActiveCameraIndex': dbus.Int32(0)})
    mock.AddMethod(MAIN_IFACE, 'ConnectRemoteBus', 'ss', 'i', _connect_remote_bus)
    mock.AddMethod(MAIN_IFACE, 'DisconnectRemoteBus', '', 'i', _disconnect_remote_bus)


def _connect_remote_bus(self, _host, address):
    if self.camd_connect is not None:
        return dbus.Int32(self.camd_connect)
    try:
        bus = dbus.bus.BusConnection(str(address))
        bus.close()
        return dbus.Int32(0)
    except Exception:  # noqa: BLE001 - any address it cannot open is a refusal
        return dbus.Int32(1)


def _disconnect_remote_bus(self):
    return dbus.Int32(self.camd_disconnect)
