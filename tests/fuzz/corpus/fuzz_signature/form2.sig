vorn-list-signature 2
key: 3f9a0c2e7d41b8a6
expires: 2027-01-31T00:00:00Z
serial: 42
product: 示例游戏 Online
signature: 2ZB0pNsm4Vn5lS0wQk6C6pA3E8gbGd0f4V5h8OQj0kLq2Y3bC7ZgQe9m6GQ4p2Lr5dQ7tVb2zG8Zx1wN6c3MAQ==
