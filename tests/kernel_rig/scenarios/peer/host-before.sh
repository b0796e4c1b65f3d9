# A flash that no default could match.
head -c 32768 /dev/urandom >initial-flash.bin
