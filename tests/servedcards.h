#pragma once

#include <QByteArray>

// Cards as CardDAV servers hand them out, in the shapes the programs that wrote them give them.

// A phone's vCard 2.1 export (every byte of a text as "=XX", a soft line break after 67 octets of
// them) as a server that folds every line at 75 octets serves it again: the folds fall between two
// escapes, inside one ("=C3=B" and "A"), and before a soft line break. It says "Íñigo Núñez Ibáñez",
// "Calle de España 5", "Logroño" and "Señora Muñoz: llamar después de las 18h".
inline const QByteArray RefoldedPhoneCard21 =
    "BEGIN:VCARD\r\n"
    "VERSION:2.1\r\n"
    "N;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:=4E=C3=BA=C3=B1=65=7A=20=49=62=C3\r\n"
    " =A1=C3=B1=65=7A;=C3=8D=C3=B1=69=67=6F;;;\r\n"
    "FN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:=C3=8D=C3=B1=69=67=6F=20=4E=C3=B\r\n"
    " A=C3=B1=65=7A=20=49=62=C3=A1=C3=B1=65=\r\n"
    "=7A\r\n"
    "TEL;CELL:+34 600 123 456\r\n"
    "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;=43=61=6C=6C=65=20=64=65\r\n"
    " =20=45=73=70=61=C3=B1=61=20=35;=4C=6F=67=72=6F=C3=B1=6F;;26001;=45=73=70=6\r\n"
    " 1=C3=B1=61\r\n"
    "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=53=65=C3=B1=6F=72=61=20=4D=75\r\n"
    " =C3=B1=6F=7A=3A=20=6C=6C=61=6D=61=72=20=\r\n"
    "=64=65=73=70=75=C3=A9=73=20=64=65=20=6C=61=73=20=31=38=68\r\n"
    "END:VCARD\r\n";

// A mail program's vCard 4.0 export: its custom fields as X-CUSTOM1 to 4, and a CR left raw in one
// of them (two lines pasted from Windows into a one-line field: the LF escaped, the CR not).
inline const QByteArray MailProgramCard40 = "BEGIN:VCARD\r\n"
                                            "VERSION:4.0\r\n"
                                            "EMAIL;PREF=1:ann.lee@example.com\r\n"
                                            "FN:Ann Lee\r\n"
                                            "N:Lee;Ann;;;\r\n"
                                            "TEL;TYPE=cell;VALUE=TEXT:+1 555 0100\r\n"
                                            "NOTE:Met at the conference\r\n"
                                            "X-CUSTOM3:Gate code 4411\r\\nRing twice\r\n"
                                            "UID:1b4e5ad2-7c8f-4e0a-9d6b-3f2a1c0e9b87\r\n"
                                            "END:VCARD\r\n";
