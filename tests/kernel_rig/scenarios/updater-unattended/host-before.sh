# A CIS block that no default could match: the signature, the rest random.
{ head -c 2 /dev/urandom; printf 'VD3CIS'; head -c 248 /dev/urandom; } >initial-cis.bin
