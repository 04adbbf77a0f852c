'''Values of exact D-Bus types for the bench's dbusmock templates, which import it from their own
folder.'''

import dbus

_BASIC = {
    'b': dbus.Boolean, 'y': dbus.Byte, 'n': dbus.Int16, 'q': dbus.UInt16, 'i': dbus.Int32,
    'u': dbus.UInt32, 'x': dbus.Int64, 't': dbus.UInt64, 'd': dbus.Double, 's': dbus.String,
    'o': dbus.ObjectPath, 'g': dbus.Signature,
}


def typed(signature, value):
    '''A value of exactly the D-Bus type `signature` (one complete type).'''
    if signature in _BASIC:
        return _BASIC[signature](value)
    if signature.startswith('a'):
        element = signature[1:]
        return dbus.Array([typed(element, v) for v in value], signature=element)
    if signature.startswith('(') and signature.endswith(')'):
        inner = signature[1:-1]
        return dbus.Struct([typed(s, v) for s, v in zip(dbus.Signature(inner), value)], signature=inner)
    raise ValueError(f'unsupported type {signature!r}')
