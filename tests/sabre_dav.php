<?php
// A sabre/dav 1.8 CardDAV server (Debian's php-sabre-dav) for the tests, on SQLite through PDO.
//
//   php sabre_dav.php DATABASE USER PASSWORD    makes the database: the tables of the package's
//                                               example schemas, the user's principal and login
//   SABRE_DB=DATABASE [SABRE_AUTH=digest] php -S 127.0.0.1:PORT sabre_dav.php
//                                               serves it: Basic login, or with SABRE_AUTH=digest
//                                               the stock Digest backend (realm "SabreDAV")
//
// Address books are made by extended MKCOL under /addressbooks/USER/ (RFC 5689), as sabre/dav 1.8
// does it; tests/davserver.cpp starts and stops the server.
ini_set('display_errors', '0');
error_reporting(E_ALL & ~E_DEPRECATED & ~E_NOTICE);
set_include_path(get_include_path() . PATH_SEPARATOR . '/usr/share/php');
require_once 'Sabre/autoload.php';
date_default_timezone_set('UTC');

const REALM = 'SabreDAV';

if (PHP_SAPI === 'cli') {
    if ($argc !== 4) {
        fwrite(STDERR, "usage: php sabre_dav.php DATABASE USER PASSWORD\n");
        exit(2);
    }
    [, $database, $user, $password] = $argv;
    $pdo = new PDO('sqlite:' . $database);
    $pdo->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
    $schemas = '/usr/share/doc/php-sabre-dav/examples/sql/';
    foreach (['sqlite.principals.sql', 'sqlite.addressbooks.sql', 'sqlite.users.sql'] as $schema) {
        $pdo->exec(file_get_contents($schemas . $schema));
    }
    // The examples come with an admin of their own: only the test's user logs in.
    $pdo->exec("DELETE FROM principals; DELETE FROM users;");
    $pdo->prepare('INSERT INTO principals (uri, email, displayname) VALUES (?, ?, ?)')
        ->execute(['principals/' . $user, $user . '@example.org', $user]);
    // What the Digest backend keeps: md5("user:realm:password"); Basic below checks against it too.
    $pdo->prepare('INSERT INTO users (username, digesta1) VALUES (?, ?)')
        ->execute([$user, md5($user . ':' . REALM . ':' . $password)]);
    exit(0);
}

$pdo = new PDO('sqlite:' . getenv('SABRE_DB'));
$pdo->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);

class TestBasic extends Sabre\DAV\Auth\Backend\AbstractBasic {
    private $pdo;
    public function __construct(PDO $pdo) {
        $this->pdo = $pdo;
    }
    protected function validateUserPass($username, $password) {
        $query = $this->pdo->prepare('SELECT digesta1 FROM users WHERE username = ?');
        $query->execute([$username]);
        $kept = $query->fetchColumn();
        return is_string($kept) && hash_equals($kept, md5($username . ':' . REALM . ':' . $password));
    }
}

$authBackend = getenv('SABRE_AUTH') === 'digest' ? new Sabre\DAV\Auth\Backend\PDO($pdo) : new TestBasic($pdo);
$principalBackend = new Sabre\DAVACL\PrincipalBackend\PDO($pdo);
$carddavBackend = new Sabre\CardDAV\Backend\PDO($pdo);

$server = new Sabre\DAV\Server([
    new Sabre\DAVACL\PrincipalCollection($principalBackend),
    new Sabre\CardDAV\AddressBookRoot($principalBackend, $carddavBackend),
]);
$server->setBaseUri('/');
$server->addPlugin(new Sabre\DAV\Auth\Plugin($authBackend, REALM));
$server->addPlugin(new Sabre\DAVACL\Plugin());
$server->addPlugin(new Sabre\CardDAV\Plugin());
$server->exec();
